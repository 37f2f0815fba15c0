// The pools that thread-pool hints name, kept in the registry under fixed keys.
#include <algorithm>
#include <iterator>

#include "auf/sched_hint.hpp"
#include "auf/thread_pool.hpp"

namespace auf {
namespace {

using namespace hints::video;

struct HintedPool {
    const ThreadPoolSchedHint* hint;
    unsigned key;
    const SchedHint* workersHint;
    const char* name;
    const char* shortName;
};

// Hints that share a key share the pool that the first of them made.
constexpr HintedPool kHintedPools[] = {
    {&g_encoderTPHint, 0, &g_encoderThreadHint, "Encoder worker", "ENC"},
    {&g_zellRTPReceiverTPHint, 1, &g_decoderThreadHint, "Zell RTP receiver worker", "Z-RTP-RX"},
    {&g_senderDispatcherTPHint, 2, &g_senderDispatcherHint, "SenderDispatcher", "S-DISP"},
    {&g_receiverDispatcherTPHint, 3, &g_senderDispatcherHint, "ReceiverDispatcher", "R-DISP"},
    {&g_specialThreadPoolHint1, 0, &g_auxDefaultPerfDispatcherHighPrioHint,
     "TC TP worker (g_specialThreadPoolHint1)", "C-TC"},
    {&g_specialThreadPoolHint2, 1, &g_auxDefaultPerfDispatcherLessHighPrioHint,
     "LP TP worker (g_specialThreadPoolHint2)", "C-LO"},
};

ThreadPoolPriority standardPriorityFor(const ThreadPoolSchedHint& hint) {
    const bool low = &hint == &g_profileSwitchTPHint || &hint == &g_configurationChangeTPHint;
    return low ? ThreadPoolPriority::kLow : ThreadPoolPriority::kNormal;
}

}  // namespace

IntrusivePtr<ThreadPoolTransport> globalHintedThreadPoolTransport(const ThreadPoolSchedHint& hint) {
    const HintedPool* const hinted = std::ranges::find(kHintedPools, &hint, &HintedPool::hint);
    if (hinted == std::end(kHintedPools)) return globalThreadPoolTransport2(standardPriorityFor(hint));

    if (IntrusivePtr<ThreadPoolTransport> existing = threadPoolRegistryThreadPoolFromKey(hinted->key)) {
        return existing;
    }
    // Of callers that race here, the first to register wins, and the registry destroys the others' pools.
    threadPoolRegistryRegisterThreadPoolForKey(
        hinted->key, threadPoolCreateCompat(*hinted->workersHint, hinted->name, hinted->shortName));
    return threadPoolRegistryThreadPoolFromKey(hinted->key);
}

}  // namespace auf
