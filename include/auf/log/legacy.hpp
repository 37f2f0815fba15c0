// The printf-like log interface that is older than components. New code uses auf/auf_log2.hpp.
//
// Its lines go to the component "legacy" at DEBUG4, and carry a prefix and a renderer for whoever displays
// them.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "auf/auf_log2.hpp"
#include "auf/mutex.hpp"
#include "qel/clock.hpp"

namespace auf {

class ILogLinePrefix;
class ILogLineRenderer;

// Where a line was logged: the thread, and the pool and strand it was running, if any.
struct ContextId {
    std::uint32_t threadId;
    std::uint32_t threadPoolId;
    std::uint32_t strandId;
};

}  // namespace auf

// A line as that interface describes it; see ILogContext::legacyMetadata.
struct AufLogLineMetadata {
    auf::ContextId context;
    std::uint32_t unused;
    qel::HidingSystemTime timestamp;
    unsigned facility;
    int lineFlag;  // 1 for a whole line, 0 for a piece of one
    auf::ILogLinePrefix* prefix;
    auf::ILogLineRenderer* renderer;
    std::intptr_t userData;
};

// The component "legacy", which carries the lines of this interface.
extern "C" VANTREL_API auf::LogComponent* g_aufLogDefaultComponent;

namespace auf {

// The fields of a line's metadata, for code that does not use the struct. The pointer must not be null.
VANTREL_API unsigned logLineMetadataGetThreadId(const AufLogLineMetadata* metadata);
VANTREL_API const ContextId* logLineMetadataGetContextId(const AufLogLineMetadata* metadata);
VANTREL_API const qel::HidingSystemTime& logLineMetadataGetLocalTimestamp(const AufLogLineMetadata* metadata);
VANTREL_API unsigned logLineMetadataGetFacilityBitmask(const AufLogLineMetadata* metadata);
VANTREL_API ILogLinePrefix* logLineMetadataGetLogLinePrefix(const AufLogLineMetadata* metadata);
VANTREL_API ILogLineRenderer* logLineMetadataGetLogLineRenderer(const AufLogLineMetadata* metadata);
VANTREL_API std::intptr_t logLineMetadataGetUserData(const AufLogLineMetadata* metadata);
VANTREL_API void logLineMetadataSetFacilityBitmask(AufLogLineMetadata* metadata, unsigned facility);
VANTREL_API void logLineMetadataSetLogLinePrefix(AufLogLineMetadata* metadata, ILogLinePrefix* prefix);
VANTREL_API void logLineMetadataSetLogLineRenderer(AufLogLineMetadata* metadata, ILogLineRenderer* renderer);
VANTREL_API void logLineMetadataSetUserData(AufLogLineMetadata* metadata, std::intptr_t userData);

// The text that a hook shows before a line. Hooks call generateCore on whichever thread delivers the line;
// what it returns must stay valid while the prefix lives.
class VANTREL_API ILogLinePrefix {
public:
    virtual const char* generateCore() = 0;
    virtual void reserved0() {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual ~ILogLinePrefix() = default;
};

// "text", or "parent.text". Neither is copied. Thread-safe.
class VANTREL_API SimpleLogLinePrefix : public ILogLinePrefix {
public:
    explicit SimpleLogLinePrefix(const char* text, ILogLinePrefix* parent = nullptr)
        : text_(text), parent_(parent) {}
    ~SimpleLogLinePrefix() override;

    const char* generateCore() override;

private:
    UncheckedMutex mutex_{"SimpleLogLinePrefix"};
    const char* const text_;
    ILogLinePrefix* const parent_;
    std::atomic<char*> joined_ = nullptr;
};

// Turns a line's text into what a hook shows, on whichever thread delivers the line.
class VANTREL_API ILogLineRenderer {
public:
    // Writes as much of the line as fits, terminated.
    virtual void render(char* out, std::size_t outSize, const char* text,
                        const AufLogLineMetadata* metadata) = 0;
    virtual ~ILogLineRenderer() = default;
};

// "prefix (0xaddress): text", for the lines of Object::logv.
class VANTREL_API ObjectLogLineRenderer : public ILogLineRenderer {
public:
    void render(char* out, std::size_t outSize, const char* text,
                const AufLogLineMetadata* metadata) override;
};

// The renderer of Object::logv's lines, and the prefix that an Object starts with.
extern VANTREL_API ObjectLogLineRenderer g_objectLogLineRenderer;
extern VANTREL_API SimpleLogLinePrefix g_objectLogLinePrefix;  // "AUF"

// Each logs a line and then, if asked to, aborts. A format that begins with a number in angle brackets, as in
// "<3>text", gives the line that facility and is left out of its text; without one the facility is 1. The
// "ln" forms and those with a lineFlag of true log a whole line; the others a piece of one, which hooks show
// without a newline of their own. The renderer and the prefix may be null, and must outlive the line's
// delivery. Any thread may call them.
VANTREL_PRINTF(2, 3) VANTREL_API void log(bool abort, const char* format, ...);
VANTREL_PRINTF(2, 3) VANTREL_API void logln(bool abort, const char* format, ...);
VANTREL_PRINTF(2, 0) VANTREL_API void logv(bool abort, const char* format, std::va_list arguments);
VANTREL_PRINTF(2, 0) VANTREL_API void logvln(bool abort, const char* format, std::va_list arguments);
VANTREL_PRINTF(6, 7) VANTREL_API void logEx(bool abort, ILogLineRenderer* renderer, ILogLinePrefix* prefix,
                                            bool lineFlag, std::intptr_t userData, const char* format, ...);
VANTREL_PRINTF(6, 0) VANTREL_API void logvEx(bool abort, ILogLineRenderer* renderer, ILogLinePrefix* prefix,
                                             bool lineFlag, std::intptr_t userData, const char* format,
                                             std::va_list arguments);

// Report a failed assertion on the component "auf", at FATAL if it is fatal and at DEBUG4 if not, then the
// caller's own message, if the format is not null, on "legacy". The Backtrace forms log the calling thread's
// backtrace between the two. A fatal failure then ends the process; otherwise they return false. The fifth
// argument is not read.
VANTREL_PRINTF(6, 7) VANTREL_API bool _logFail(const char* expression, const char* file, int line, bool fatal,
                                               bool, const char* format, ...);
VANTREL_PRINTF(6, 0) VANTREL_API bool _logFailv(const char* expression, const char* file, int line,
                                                bool fatal, bool, const char* format, std::va_list arguments);
VANTREL_PRINTF(6, 7) VANTREL_API bool _logFailBacktrace(const char* expression, const char* file, int line,
                                                        bool fatal, bool, const char* format, ...);
VANTREL_PRINTF(6, 0) VANTREL_API bool _logFailvBacktrace(const char* expression, const char* file, int line,
                                                         bool fatal, bool, const char* format,
                                                         std::va_list arguments);

namespace internal {

// What travels with such a line, unless it is all as here.
struct LogLegacyInfo {
    ILogLineRenderer* renderer = nullptr;
    ILogLinePrefix* prefix = nullptr;
    std::intptr_t userData = 0;
    int lineFlag = 1;
    unsigned facility = 1;

    bool operator==(const LogLegacyInfo&) const = default;
};

}  // namespace internal
}  // namespace auf
