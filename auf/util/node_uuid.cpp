#include "auf/util/node_uuid.hpp"

#include <cstring>
#include <string>

#include "qel/config.hpp"
#include "qel/sysinfo.hpp"

namespace auf {
namespace {

constexpr char kNodeUuidKey[] = "node_uuid";
constexpr std::size_t kTextSize = 37;

// Written only by the library's start, under its start lock; kept until the process ends.
UUID g_nodeUuid;

}  // namespace

UUID internal::nodeUuidFromStore(const char* stored, const UUID& kept) {
    // A text too long to be one is passed over, as if there were none.
    if (!stored || strnlen(stored, kTextSize) >= kTextSize) return kept;
    return UUID::parseFromString(stored);
}

void internal::startNodeUuid() {
    std::string stored;
    const bool present = qel::configGetString(kNodeUuidKey, stored);
    g_nodeUuid = nodeUuidFromStore(present ? stored.c_str() : nullptr, g_nodeUuid);
    if (g_nodeUuid != UUID()) return;

    g_nodeUuid = UUID::createWithNodeID(qel::sysInfoNodeID(), false);
    char text[kTextSize];
    g_nodeUuid.toString(text);
    qel::configSetString(kNodeUuidKey, text);
    qel::configSave();
}

UUID sysInfoNodeUUID() { return g_nodeUuid; }

}  // namespace auf
