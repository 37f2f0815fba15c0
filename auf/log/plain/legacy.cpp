/*
 * Turns printf-style logging and failure reports into lines of the default component, at DEBUG4.
 * The variadic functions pack their arguments into a va_list and pass it down to logvEx or
 * logFailure, which both queue the caller's message through logLegacyLine and abort, if asked to,
 * after that. A legacy line can carry a renderer, a prefix, user data, a line flag and a facility.
 * The accessors read and change such details on a line's metadata, and the prefix and renderer
 * classes turn them into the text in front of the message.
 */
#include "auf/log/legacy.hpp"

#include <charconv>
#include <cstring>
#include <mutex>

#include "auf/lifecycle/log.hpp"
#include "auf/log/args/text_writer.hpp"
#include "platform/core/load_order.hpp"
#include "platform/text/ascii.hpp"
#include "qel/abort.hpp"
#include "qel/backtrace.hpp"
#include "qel/memory.hpp"

auf::LogComponent* g_aufLogDefaultComponent = auf::createLogComponent("legacy", "Legacy log component");

namespace auf {
namespace {

// Returns the rest of a format that begins with a facility, as in "<3>text", and any other format whole.
const char* takeFacility(const char* format, unsigned& facility) {
    if (*format != '<') return format;
    const char* end = format + 1;
    while (qel::ascii::isDigit(*end)) ++end;
    // Digits without a closing '>' are ordinary text, so "<12 apples" comes back whole and
    // facility keeps its value.
    if (*end != '>') return format;
    // from_chars leaves its target alone when there are no digits or the number overflows, so this
    // makes "<>text" yield facility 0.
    facility = 0;
    std::from_chars(format + 1, end, facility);
    return end + 1;
}

// A line of the "legacy" component at DEBUG4, when that passes, with the format copied as it is queued.
void logLegacyLine(const internal::LogLegacyInfo* legacy, const char* format, std::va_list arguments) {
    if (LogComponent* const component = internal::enabledTarget(g_aufLogDefaultComponent, LL_Debug4)) {
        component->log(legacy, LL_Debug4, kNoLogKey, format,
                       internal::LogArgsBuilder::createFromVaList(format, arguments).args());
    }
}

// Reports the failed expression, then the backtrace if wanted, then the caller's message. The
// abort has to come last, or the message would never be queued. A failure that is not fatal
// returns false.
bool logFailure(const char* expression, const char* file, int line, bool fatal, bool withBacktrace,
                const char* format, std::va_list arguments) {
    const LogLevel level = fatal ? LL_Fatal : LL_Debug4;
    if (expression) {
        AUF_LOG(g_aufLog, level, "expression untrue : '%s' (%s:%d)\n", expression, file, line);
    } else {
        AUF_LOG(g_aufLog, level, "expression untrue (%s:%d)\n", file, line);
    }
    if (withBacktrace) qel::logBackTraceInfo();
    // The caller's message goes out at DEBUG4 even when the failure is fatal; the expression line
    // above is what carries LL_Fatal.
    if (format) logLegacyLine(nullptr, format, arguments);
    if (fatal) qel::abort();
    return false;
}

}  // namespace

VANTREL_OUTLIVES_STATICS ObjectLogLineRenderer g_objectLogLineRenderer;
VANTREL_OUTLIVES_STATICS SimpleLogLinePrefix g_objectLogLinePrefix("AUF");

unsigned logLineMetadataGetThreadId(const AufLogLineMetadata* metadata) { return metadata->context.threadId; }
// The pointer leads into the metadata, so it must not be used after the metadata is gone.
const ContextId* logLineMetadataGetContextId(const AufLogLineMetadata* metadata) {
    return &metadata->context;
}
const qel::HidingSystemTime& logLineMetadataGetLocalTimestamp(const AufLogLineMetadata* metadata) {
    return metadata->timestamp;
}
unsigned logLineMetadataGetFacilityBitmask(const AufLogLineMetadata* metadata) { return metadata->facility; }
ILogLinePrefix* logLineMetadataGetLogLinePrefix(const AufLogLineMetadata* metadata) {
    return metadata->prefix;
}
ILogLineRenderer* logLineMetadataGetLogLineRenderer(const AufLogLineMetadata* metadata) {
    return metadata->renderer;
}
std::intptr_t logLineMetadataGetUserData(const AufLogLineMetadata* metadata) { return metadata->userData; }
void logLineMetadataSetFacilityBitmask(AufLogLineMetadata* metadata, unsigned facility) {
    metadata->facility = facility;
}
void logLineMetadataSetLogLinePrefix(AufLogLineMetadata* metadata, ILogLinePrefix* prefix) {
    metadata->prefix = prefix;
}
void logLineMetadataSetLogLineRenderer(AufLogLineMetadata* metadata, ILogLineRenderer* renderer) {
    metadata->renderer = renderer;
}
void logLineMetadataSetUserData(AufLogLineMetadata* metadata, std::intptr_t userData) {
    metadata->userData = userData;
}

SimpleLogLinePrefix::~SimpleLogLinePrefix() { qel::memFree(joined_); }

// Without a parent this is the prefix's own text. Otherwise the dotted name is built on the first
// call and kept, so later calls return the same pointer, which stays good until the destructor
// frees it.
const char* SimpleLogLinePrefix::generateCore() {
    if (!parent_) return text_;
    if (const char* const joined = joined_) return joined;

    const std::lock_guard lock(mutex_);
    // Another thread may have built the name while this one waited for the lock. Building it again
    // would lose the first block, which callers may already hold.
    if (const char* const joined = joined_) return joined;
    const char* const parent = parent_->generateCore();
    // sizeof "." is 2, which covers the dot and the terminator: "AUF" and "net" need 3 + 2 + 3 = 8
    // bytes for "AUF.net".
    const std::size_t size = std::strlen(parent) + sizeof "." + std::strlen(text_);
    auto* const joined = static_cast<char*>(qel::memMalloc(size));
    // Nothing is stored on this path, so the line gets the short name and the next call tries to
    // allocate again.
    if (!joined) return text_;
    internal::TextWriter({joined, size}).print("%s.%s", parent, text_);
    // The pointer is stored after the text is complete, because the first check above reads it
    // without the lock.
    return joined_ = joined;
}

// With the prefix "AUF", user data 16 and the text "hi" this prints "AUF (0x10): hi", and without
// a prefix "(0x10): hi".
void ObjectLogLineRenderer::render(char* out, std::size_t outSize, const char* text,
                                   const AufLogLineMetadata* metadata) {
    ILogLinePrefix* const prefix = metadata->prefix;
    internal::TextWriter({out, outSize})
        .print("%s%s(0x%x): %s", prefix ? prefix->generateCore() : "", prefix ? " " : "", metadata->userData,
               text);
}

void logvEx(bool abort, ILogLineRenderer* renderer, ILogLinePrefix* prefix, bool lineFlag,
            std::intptr_t userData, const char* format, std::va_list arguments) {
    // A null format queues nothing, but the abort below still happens.
    if (format) {
        internal::LogLegacyInfo legacy{renderer, prefix, userData, lineFlag};
        // This must be decided before takeFacility moves format past the '<'. A leading '<' counts
        // even when no facility follows it.
        const bool isPlain = legacy == internal::LogLegacyInfo() && *format != '<';
        format = takeFacility(format, legacy.facility);
        logLegacyLine(isPlain ? nullptr : &legacy, format, arguments);
    }
    if (abort) qel::abortWithStackTrace();
}

void logv(bool abort, const char* format, std::va_list arguments) {
    logvEx(abort, nullptr, nullptr, false, 0, format, arguments);
}

// The line flag is all that differs from logv; no newline is added to the format here.
void logvln(bool abort, const char* format, std::va_list arguments) {
    logvEx(abort, nullptr, nullptr, true, 0, format, arguments);
}

void log(bool abort, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    logv(abort, format, arguments);
    va_end(arguments);
}

void logln(bool abort, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    logvln(abort, format, arguments);
    va_end(arguments);
}

void logEx(bool abort, ILogLineRenderer* renderer, ILogLinePrefix* prefix, bool lineFlag,
           std::intptr_t userData, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    logvEx(abort, renderer, prefix, lineFlag, userData, format, arguments);
    va_end(arguments);
}

// The unnamed flag has no effect, though the variadic form still passes it on.
bool _logFailv(const char* expression, const char* file, int line, bool fatal, bool /*unused*/,
               const char* format, std::va_list arguments) {
    return logFailure(expression, file, line, fatal, false, format, arguments);
}

bool _logFailvBacktrace(const char* expression, const char* file, int line, bool fatal, bool /*unused*/,
                        const char* format, std::va_list arguments) {
    return logFailure(expression, file, line, fatal, true, format, arguments);
}

bool _logFail(const char* expression, const char* file, int line, bool fatal, bool unused, const char* format,
              ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const bool result = _logFailv(expression, file, line, fatal, unused, format, arguments);
    va_end(arguments);
    return result;
}

bool _logFailBacktrace(const char* expression, const char* file, int line, bool fatal, bool unused,
                       const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const bool result = _logFailvBacktrace(expression, file, line, fatal, unused, format, arguments);
    va_end(arguments);
    return result;
}

}  // namespace auf
