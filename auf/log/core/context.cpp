/*
 * Answers what filters and appenders ask about a line when no filter has wrapped the context. It
 * knows no object names or source locations and gives empty ones. Its lookup knows just the legacy
 * info and the component's instance name.
 */
#include "auf/log/core/context.hpp"

#include <cstddef>

#include "platform/core/load_order.hpp"

namespace auf {
namespace {

static_assert(offsetof(AufLogLineMetadata, timestamp) == 16 && offsetof(AufLogLineMetadata, prefix) == 32);

// This and the empty name are returned by reference, so they must last as long as anything can
// log, even while statics are destroyed.
VANTREL_OUTLIVES_STATICS const std::vector<LogInfo::SourceLocation> emptySourceLocations;
VANTREL_OUTLIVES_STATICS const IntrusivePtr<LogInstanceName> kNoName;

}  // namespace

// Holds its own address, which no other object shares, so it cannot clash with another key.
const void* const legacyInfoKey = static_cast<const void*>(&legacyInfoKey);

namespace internal {

const void* StandardLogContext::lookup(const void* key) const {
    // Any key but the legacy one yields the instance name, which is null for a component without
    // one.
    return key == legacyInfoKey ? static_cast<const void*>(legacy_) : component_.instanceName();
}

const std::vector<LogInfo::SourceLocation>& StandardLogContext::sourceLocations(
    unsigned /*messageKey*/) const {
    return emptySourceLocations;
}

const IntrusivePtr<LogInstanceName>& StandardLogContext::objectName(const void* /*object*/) const {
    return kNoName;
}

AufLogLineMetadata* StandardLogContext::legacyMetadata(const LogLineMetaData& line) const {
    const LogLegacyInfo legacy = legacy_ ? *legacy_ : LogLegacyInfo();
    // Filled anew on each call, so a second call overwrites what the first one's caller changed.
    // The pointer is valid as long as this context.
    legacyMetadata_ = {.context = {line.threadId, line.threadPoolId, line.strandId},
                       .unused = 0,
                       .timestamp = line.timestamp,
                       .facility = legacy.facility,
                       .lineFlag = legacy.lineFlag,
                       .prefix = legacy.prefix,
                       .renderer = legacy.renderer,
                       .userData = legacy.userData};
    return &legacyMetadata_;
}

}  // namespace internal
}  // namespace auf
