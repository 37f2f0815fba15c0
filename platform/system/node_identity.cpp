#include "platform/system/node_identity.hpp"

#include <cstdint>

#include "platform/core/log.hpp"
#include "qel/config.hpp"
#include "qel/pii.hpp"
#include "qel/random.hpp"
#include "qel/sysinfo.hpp"

namespace qel {
namespace {

constexpr char kNodeIdKey[] = "node_id2";

// Written only by the platform's start, while no other thread of the library runs.
std::uint64_t g_nodeId = 0;

}  // namespace

void internal::readNodeIdentity() {
    std::int64_t stored = 0;
    if (configGetInt64(kNodeIdKey, stored)) {
        g_nodeId = static_cast<std::uint64_t>(stored);
        return;
    }
    std::uint64_t fresh = 0;
    if (!fillFromOsEntropyPool(&fresh, sizeof fresh)) {
        // Storing a made-up value would give every such installation the same identity.
        AUF_LOG(g_qelLog, auf::LL_Warning,
                "qel: no random numbers for a node identity; trying again next start\n");
        g_nodeId = 0;
        return;
    }
    g_nodeId = fresh;
    // The store keeps it signed, so an identity with the top bit set reads back as the same 64 bits.
    configSetInt64(kNodeIdKey, static_cast<std::int64_t>(fresh));
    configSave();
}

void internal::logNodeIdentity() {
    AUF_LOG(g_qelLog, auf::LL_Debug4, "Node ID: %I64x\n",
            static_cast<std::uint64_t>(qel_pii_OmitI64(static_cast<std::int64_t>(g_nodeId))));
}

std::uint64_t sysInfoNodeID() { return g_nodeId; }

}  // namespace qel
