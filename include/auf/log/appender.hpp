// What a log line passes through: filters, then appenders, which may render it with a formatter.
//
// They are installed with auf/log/factory.hpp. Unless they are installed as lock-free they are called by one
// thread at a time, usually the log thread. They may log, and may change the factory. Nothing that a call is
// given outlasts it.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "auf/auf_log2.hpp"
#include "auf/object.hpp"
#include "qel/clock.hpp"

struct AufLogLineMetadata;

namespace auf {

// What is known of a line besides its text: when, on which thread, pool and strand, of which component and
// object, at which level and from which source line. Filled on the logging thread.
struct VANTREL_API LogLineMetaData {
    enum Flags : std::uint16_t {
        kLiteralFormat = 1,
        kLinesWereLost = 2,  // shortly before this one was delivered
        kCopiedFormat = 4,
        kHasLegacyInfo = 0x4000,  // These two describe a queued copy of the line.
        kHasFormat = 0x8000,
    };

    LogLineMetaData() = default;

    // For a line of the calling thread, now.
    LogLineMetaData(LogComponent* lineComponent, const void* lineObject, LogLevel lineLevel,
                    std::uint16_t lineFlags, int sourceLine);

    qel::HidingSystemTime timestamp;
    std::uint32_t threadId;
    std::uint32_t threadPoolId;
    std::uint32_t strandId;
    LogComponent* component;
    const void* object;  // Only an identity: it may be gone by now.
    LogLevel level;
    std::uint16_t flags;
    std::uint16_t line;  // 0 when it is not known
};

// What is known about a message key: see auf/log/logmap.hpp.
struct LogInfo {
    struct SourceLocation {
        SourceLocation() = default;
        SourceLocation(std::string sourceFile, int sourceLine)
            : file(std::move(sourceFile)), line(sourceLine) {}
        friend auto operator<=>(const SourceLocation&, const SourceLocation&) = default;

        std::string file;
        int line = 0;  // 0 when it is not known
    };

    LogInfo() = default;
    explicit LogInfo(std::string text) : format(std::move(text)) {}
    LogInfo(std::string text, SourceLocation location)
        : format(std::move(text)), locations{std::move(location)} {}
    friend bool operator==(const LogInfo&, const LogInfo&) = default;

    std::string format;
    std::vector<SourceLocation> locations;
};

// An object's name, for appenders that keep it beyond a call.
class VANTREL_API LogInstanceName final : public ReferenceCounted {
public:
    explicit LogInstanceName(const char* text) : text_(text) {}
    const char* text() const { return text_.c_str(); }

private:
    const std::string text_;
};

// The key under which a context has the line's internal::LogLegacyInfo.
extern VANTREL_API const void* const legacyInfoKey;

// Answers questions about one line. A filter adds to the answers by wrapping it.
class VANTREL_API ILogContext {
public:
    virtual ~ILogContext() = default;
    // For an object: its name as a const char*, or else the component's instance name, or null.
    virtual const void* lookup(const void* key) const = 0;
    virtual const std::vector<LogInfo::SourceLocation>& sourceLocations(unsigned messageKey) const = 0;
    // In the context's own storage; see auf/log/legacy.hpp.
    virtual AufLogLineMetadata* legacyMetadata(const LogLineMetaData& line) const = 0;
    // Null for an object without a name.
    virtual const IntrusivePtr<LogInstanceName>& objectName(const void* object) const = 0;
    virtual void reserved0() {}
    virtual void reserved1() {}
};

// Turns a line into text, for appenders that write text. It is called on the thread of the appender that
// uses it, and by several appenders, so one that keeps state keeps it per call or under its own lock. Held
// by reference count: by the factory while it is the global formatter, and by each appender given it.
class VANTREL_API ILogFormatter : public virtual IReferenceCountable {
public:
    // The line's text, valid until the next call, or null if there is nothing to write.
    virtual const char* format(const LogLineMetaData& line, unsigned key, const char* format,
                               const LogArgs& args, const ILogContext& context) = 0;
    virtual void reserved0() {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
};

// A force threshold above every level that is in use.
inline constexpr LogLevel kLogNeverForce = 255;

// Where lines end up. The factory holds an installed appender by reference until it is removed, or until the
// library stops unless it was installed as permanent. Its calls come one at a time from the log thread (or,
// with no log thread, from the logging thread), or, when it was installed with kLogInstallLockFree, from
// every logging thread at once. The pointers and references that a call is given are valid only during the
// call. A flush made from inside a call is ignored, since it would wait for itself.
class VANTREL_API ILogAppender : public virtual IReferenceCountable {
public:
    // The format may be null.
    virtual void ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format,
                                  const LogArgs& args, const ILogContext& context) = 0;
    virtual void ILogAppender_flush() = 0;
    virtual void ILogAppender_setObjectName(const void* object, const char* name) = 0;
    virtual void ILogAppender_clearObjectName(const void* object) = 0;
    // It is given no line below this. Both thresholds must stay the same while it is installed.
    virtual LogLevel ILogAppender_threshold() const = 0;
    // Whether any number of threads may call it at once without ever being held up.
    virtual bool ILogAppender_isLockFree() const = 0;
    virtual void ILogAppender_close() {}
    // Raw bytes, for an appender that has a place for them.
    virtual void ILogAppender_write(const void* /*data*/, std::size_t /*length*/) {}
    // From this level on it is given lines whatever their component's level.
    virtual LogLevel ILogAppender_forceThreshold() const { return kLogNeverForce; }
    virtual void ILogAppender_reserved() {}
};

// Passes a call on, changed or not, by making it on `next`, and drops it by not doing so. Held and called as
// an appender is, on the same threads, in front of every appender that it was installed for.
class VANTREL_API ILogFilter : public virtual IReferenceCountable {
public:
    virtual void ILogFilter_log(const LogLineMetaData& line, unsigned key, const char* format,
                                const LogArgs& args, const ILogContext& context, ILogAppender& next) = 0;
    virtual void ILogFilter_flush(ILogAppender& next) = 0;
    virtual void ILogFilter_setObjectName(const void* object, const char* name, ILogAppender& next) = 0;
    virtual void ILogFilter_clearObjectName(const void* object, ILogAppender& next) = 0;
    virtual bool ILogFilter_isLockFree() const = 0;
    virtual void reserved0() {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}
    virtual void reserved5() {}
    virtual void reserved6() {}
    virtual void reserved7() {}
};

// Read once, when an appender is made from them. Not thread-safe.
class VANTREL_API LogAppenderOptions : public virtual IReferenceCountable {
public:
    // The global formatter, every level, and no forcing.
    static IntrusivePtr<LogAppenderOptions> create();

    virtual void setFormatter(const IntrusivePtr<ILogFormatter>& formatter) = 0;
    virtual void setThreshold(LogLevel level) = 0;
    virtual void setForceThreshold(LogLevel level) = 0;
};

// Leaves only ILogAppender_log and ILogAppender_flush to write.
class VANTREL_API AbstractLogAppender : public ILogAppender, public ReferenceCounted {
public:
    void ILogAppender_setObjectName(const void* /*object*/, const char* /*name*/) override {}
    void ILogAppender_clearObjectName(const void* /*object*/) override {}
    LogLevel ILogAppender_threshold() const override { return threshold_; }
    bool ILogAppender_isLockFree() const override { return false; }
    LogLevel ILogAppender_forceThreshold() const override { return forceThreshold_; }

    virtual bool isGood() const { return formatterIsOptional_ || formatter_; }
    virtual bool checkInvariant() const { return true; }
    virtual void reserved0() {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}

    // Its own, or else the global formatter as it is at the first call.
    const IntrusivePtr<ILogFormatter>& formatter();

protected:
    AbstractLogAppender() = default;
    explicit AbstractLogAppender(const IntrusivePtr<LogAppenderOptions>& options);
    // Not good if the formatter is null.
    explicit AbstractLogAppender(const IntrusivePtr<ILogFormatter>& formatter)
        : formatter_(formatter), formatterIsOptional_(false) {}

private:
    IntrusivePtr<ILogFormatter> formatter_;
    bool formatterIsOptional_ = true;
    LogLevel threshold_ = 0;
    LogLevel forceThreshold_ = kLogNothing;
};

// Passes everything on unchanged.
class VANTREL_API AbstractLogFilter : public ILogFilter, public ReferenceCounted {
public:
    void ILogFilter_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                        const ILogContext& context, ILogAppender& next) override {
        next.ILogAppender_log(line, key, format, args, context);
    }
    void ILogFilter_flush(ILogAppender& next) override { next.ILogAppender_flush(); }
    void ILogFilter_setObjectName(const void* object, const char* name, ILogAppender& next) override {
        next.ILogAppender_setObjectName(object, name);
    }
    void ILogFilter_clearObjectName(const void* object, ILogAppender& next) override {
        next.ILogAppender_clearObjectName(object);
    }
    bool ILogFilter_isLockFree() const override { return false; }
};

// Remembers the names of objects and supplies them to the contexts of later lines. An object keeps its first
// name until that is cleared. The process's factory has one from the start.
VANTREL_API IntrusivePtr<ILogFilter> createObjectNameFilter();

}  // namespace auf
