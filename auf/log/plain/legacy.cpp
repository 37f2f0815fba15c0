#include "auf/log/legacy.hpp"

#include <charconv>
#include <cstring>
#include <mutex>

#include "auf/log/args/text_writer.hpp"
#include "platform/core/load_order.hpp"
#include "platform/text/ascii.hpp"
#include "qel/abort.hpp"
#include "qel/memory.hpp"

auf::LogComponent* g_aufLogDefaultComponent = auf::createLogComponent("legacy", "Legacy log component");

namespace auf {
namespace {

// Returns the rest of a format that begins with a facility, as in "<3>text", and any other format whole.
const char* takeFacility(const char* format, unsigned& facility) {
    if (*format != '<') return format;
    const char* end = format + 1;
    while (qel::ascii::isDigit(*end)) ++end;
    if (*end != '>') return format;
    facility = 0;
    std::from_chars(format + 1, end, facility);
    return end + 1;
}

}  // namespace

VANTREL_OUTLIVES_STATICS ObjectLogLineRenderer g_objectLogLineRenderer;
VANTREL_OUTLIVES_STATICS SimpleLogLinePrefix g_objectLogLinePrefix("AUF");

unsigned logLineMetadataGetThreadId(const AufLogLineMetadata* metadata) { return metadata->context.threadId; }
const ContextId* logLineMetadataGetContextId(const AufLogLineMetadata* metadata) {
    return &metadata->context;
}

SimpleLogLinePrefix::~SimpleLogLinePrefix() { qel::memFree(joined_); }

const char* SimpleLogLinePrefix::generateCore() {
    if (!parent_) return text_;
    if (const char* const joined = joined_) return joined;

    const std::lock_guard lock(mutex_);
    if (const char* const joined = joined_) return joined;
    const char* const parent = parent_->generateCore();
    const std::size_t size = std::strlen(parent) + sizeof "." + std::strlen(text_);
    auto* const joined = static_cast<char*>(qel::memMalloc(size));
    if (!joined) return text_;
    internal::TextWriter({joined, size}).print("%s.%s", parent, text_);
    return joined_ = joined;
}

void ObjectLogLineRenderer::render(char* out, std::size_t outSize, const char* text,
                                   const AufLogLineMetadata* metadata) {
    ILogLinePrefix* const prefix = metadata->prefix;
    internal::TextWriter({out, outSize})
        .print("%s%s(0x%x): %s", prefix ? prefix->generateCore() : "", prefix ? " " : "", metadata->userData,
               text);
}

void logvEx(bool abort, ILogLineRenderer* renderer, ILogLinePrefix* prefix, bool lineFlag,
            std::intptr_t userData, const char* format, std::va_list arguments) {
    if (LogComponent* const component =
            format ? internal::enabledTarget(g_aufLogDefaultComponent, LL_Debug4) : nullptr) {
        internal::LogLegacyInfo legacy{renderer, prefix, userData, lineFlag};
        const bool isPlain = legacy == internal::LogLegacyInfo() && *format != '<';
        format = takeFacility(format, legacy.facility);
        component->log(isPlain ? nullptr : &legacy, LL_Debug4, kNoLogKey, format,
                       internal::LogArgsBuilder::createFromVaList(format, arguments).args());
    }
    if (abort) qel::abortWithStackTrace();
}

}  // namespace auf
