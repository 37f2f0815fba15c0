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

extern "C" VANTREL_API auf::LogComponent* g_aufLogDefaultComponent;

namespace auf {

VANTREL_API unsigned logLineMetadataGetThreadId(const AufLogLineMetadata* metadata);
VANTREL_API const ContextId* logLineMetadataGetContextId(const AufLogLineMetadata* metadata);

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

extern VANTREL_API ObjectLogLineRenderer g_objectLogLineRenderer;
extern VANTREL_API SimpleLogLinePrefix g_objectLogLinePrefix;  // "AUF"

// Logs a line and then, if asked to, aborts. A format that begins with a number in angle brackets sets the
// facility. The renderer and the prefix may be null, and must outlive the line's delivery.
VANTREL_PRINTF(6, 0) VANTREL_API void logvEx(bool abort, ILogLineRenderer* renderer, ILogLinePrefix* prefix,
                                             bool lineFlag, std::intptr_t userData, const char* format,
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
