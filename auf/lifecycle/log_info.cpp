/*
 * Writes the version, the main tunables, the state of networking and the registered log components
 * to the log, then has the platform add its own details. The values are those at the time of the
 * call, so a call made before the setup keys were applied shows the tunables without those
 * overrides.
 */
#include "auf/lifecycle.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/lifecycle/networking_hooks.hpp"
#include "auf/lockfree_pool.hpp"
#include "auf/log/factory.hpp"
#include "auf/mutex_diagnostics.hpp"
#include "auf/thread_pool.hpp"
#include "qel/file.hpp"

namespace auf {

void logInfo() {
    AUF_LOG(g_aufLog, LL_MetaData, "AUF (%d.%d) information:", VANTREL_VERSION_MAJOR, VANTREL_VERSION_MINOR);
    AUF_LOG(g_aufLog, LL_MetaData, "Max size global lock free stack pool size (L2 of num bytes): %u",
            g_configGlobalLockfreeStackPoolSizeL2);
    AUF_LOG(g_aufLog, LL_MetaData, "Trace FIFO size (L2 of num bytes): %u", g_configTraceFifoSizeL2);
    AUF_LOG(g_aufLog, LL_MetaData,
            "Deadlock monitor enabled: %s. Pending timeout %u us. Check period: %u us.",
            g_configMutexDeadlockMonitorEnabled ? "yes" : "no", g_configMutexDeadlockMonitorPendingTimeout,
            g_configMutexDeadlockMonitorCheckPeriod);
    AUF_LOG(g_aufLog, LL_MetaData, "MutexOrderer v2 enabled: %u; aborts: %u",
            static_cast<unsigned>(g_configMutexOrdererEnabled),
            static_cast<unsigned>(g_configMutexOrdererAbortOnPotential));
    AUF_LOG(g_aufLog, LL_MetaData, "Compatibility thread pool max threads: %u", g_configThreadPoolMaxThreads);
    // The hook is null until its owner has first run, so the message below can also mean that
    // networking has not been used yet.
    if (const auto isIPv6Capable = internal::g_networkingHooks.isIPv6Capable.load()) {
        AUF_LOG(g_aufLog, LL_MetaData, "Is system IPv6 capable: %s", isIPv6Capable() ? "yes" : "no");
    } else {
        AUF_LOG(g_aufLog, LL_MetaData, "No networking installed");
    }
    // Names the pool that QelOpaqueUpperLayerThread::start() posts to, and has to change along
    // with it.
    AUF_LOG(g_aufLog, LL_MetaData, "auf::ThreadRef backed by compatibility thread pool (P.%s)",
            qel::threadPoolStringFromPriority(ThreadPoolPriority::kGeneric));

    AUF_LOG(g_aufLog, LL_MetaData, "Registered log components (there might be more, not yet registered)");
    LogFactory& factory = LogFactory::instance();
    for (const char* name : factory.componentNames()) {
        // Dereferenced without a test, relying on the factory to find each name that it has just
        // listed.
        const LogComponent& component = *factory.component(name);
        AUF_LOG(g_aufLog, LL_MetaData, "  %s: %s%s", name,
                component.description() ? component.description() : "", component.isSafe() ? " (safe)" : "");
    }
    AUF_LOG(g_aufLog, LL_MetaData, "End of AUF information");
    qel::sysInfoLogDetails();
}

// Gives no verdict: it just calls the platform's trace of open file ids.
void consistencyCheck() { qel::traceFileOpenIDs(); }

}  // namespace auf
