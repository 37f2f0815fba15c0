/*
 * Counts the users of the library, and starts its parts for the first and stops them for the last.
 * Both directions run under one recursive mutex, so a second caller waits until a start or stop
 * under way is complete. startCore() brings the parts up in order of dependence, and stopCore()
 * takes them down again, giving networking a limited time to finish. g_aufInitShutdown is raised
 * for most of either passage.
 */
#include "auf/lifecycle.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "auf/diagnostics/cpu_time_monitor.hpp"
#include "auf/dispatch/thread_ref.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/lifecycle/networking_hooks.hpp"
#include "auf/lifecycle/setup_keys.hpp"
#include "auf/lockfree/global_pool.hpp"
#include "auf/log/config/lifecycle.hpp"
#include "auf/log/core/delivery.hpp"
#include "auf/log/plain/legacy_logging.hpp"
#include "auf/log/trace/system_trace.hpp"
#include "auf/mutex.hpp"
#include "auf/mutex/deadlock_monitor.hpp"
#include "auf/mutex/orderer.hpp"
#include "auf/mutex_diagnostics.hpp"
#include "auf/object/live_count.hpp"
#include "auf/pool/registry.hpp"
#include "auf/power/lifecycle.hpp"
#include "auf/random/process_rng.hpp"
#include "auf/suspension/lifecycle.hpp"
#include "auf/util/node_uuid.hpp"
#include "auf/util/root_cert_preloader.hpp"
#include "qel/clock.hpp"

namespace auf {
namespace {

using internal::g_networkingHooks;
using internal::NetworkingHooks;

struct HostHook {
    void (*function)(void*) = nullptr;
    void* argument = nullptr;

    void run() const {
        if (function) function(argument);
    }
};

// Recursive, so that the host's hooks may make nested calls.
CheckedMutex g_startMutex("VT g_sharedPartAufMutex", true);
HostHook g_initHook;
HostHook g_stopHook;

void run(const NetworkingHooks::Hook& hook) {
    // Null until networking has first run. Loading once makes the test and the call use the same
    // value.
    if (const auto function = hook.load()) function();
}

// Takes the time that the hook used from the budget, and all of it if the hook failed.
void run(const NetworkingHooks::BudgetedHook& hook, unsigned& budgetUs) {
    const auto function = hook.load();
    if (!function) return;
    const std::uint64_t begin = qel::highPrecisionTimestamp();
    const bool finished = function(budgetUs);
    const std::int64_t elapsedUs =
        qel::usFromHpEx(static_cast<std::int64_t>(qel::highPrecisionTimestamp() - begin));
    // With a budget of 500000 us, a hook that took 200000 leaves 300000 for the next, and one that
    // took 600000 leaves 0. The difference is taken in signed 64 bits, so an overrun goes negative
    // and is clamped instead of wrapping.
    budgetUs = finished ? static_cast<unsigned>(std::max<std::int64_t>(budgetUs - elapsedUs, 0)) : 0;
}

bool startCore(unsigned threadFlags, unsigned realtimeSizeL2) {
    qel::init();
    // Has to come before the parts that read the tunables, such as the deadlock monitor's switch
    // below.
    internal::applySetupKeys();
    internal::takeObjectTrackingSwitches();
    internal::startObjectTracking();
    internal::startProcessRng();
    log_config::internal::initLogConfig();
    g_aufInitShutdown = true;
    // The one step whose failure makes startCore() return false. A failure to make the initial
    // thread is fatal instead.
    if (!internal::startGlobalPool()) {
        internal::stopProcessRng();
        internal::abandonObjectTracking();
        qel::stop();
        g_aufInitShutdown = false;
        return false;
    }
    internal::startThreadPools();
    internal::startInitialThread(threadFlags, realtimeSizeL2);
    internal::startMutexOrderer();
    if (g_configMutexDeadlockMonitorEnabled) internal::MutexDeadlockMonitor::start();
    internal::startLogging();
    internal::createSystemTrace();
    internal::startPowerEventListener();
    internal::startNodeUuid();
    // On the first start these are normally still null. On a later one they bring back networking
    // that had been in use before the stop.
    run(g_networkingHooks.networkingStartAgain);
    run(g_networkingHooks.selectReactorStartAgain);
    internal::startCpuTimeMonitor();
    if (g_enablePreloadAtStartup) internal::startRootCertPreload(internal::createSystemRootCertSource());
    g_aufInitShutdown = false;
    // Runs last, with the flag already down, so the host's hook finds the library fully started.
    g_initHook.run();
    return true;
}

// Producers go before logging, logging before the pools, and the pools before their memory and the platform.
void stopCore() {
    // One budget for both hooks that take one: what the reactor uses up is missing for networking.
    unsigned budgetUs = g_configMaxObjectWaitUs;
    g_aufInitShutdown = true;
    AUF_LOG(g_aufLog, LL_Debug4, "Tearing down Vantrel in stopCore()\n");
    internal::stopCpuTimeMonitor();
    logFlush();
    internal::stopRootCertPreload();
    internal::stopPowerEventListener();
    run(g_networkingHooks.selectReactorPreShutdown);
    run(g_networkingHooks.networkingPreShutdown);
    log_config::internal::stopLogConfig();
    internal::awaitAllObjects();
    internal::stopProcessRng();
    internal::stopSuspensionManager();
    run(g_networkingHooks.selectReactorShutdown, budgetUs);
    run(g_networkingHooks.messageReactorShutdown);
    run(g_networkingHooks.networkingShutdown, budgetUs);
    internal::closeLogDelivery();  // A log thread that started now might never be given a worker.
    internal::quiesceThreadPools();
    AUF_LOG(g_aufLog, LL_Debug4,
            "Vantrel is now shutting down logging and tracing. Goodbye, and have a nice day.");
    logFlush();
    internal::destroySystemTrace();
    internal::stopLogging();
    internal::MutexDeadlockMonitor::stop();
    internal::stopMutexOrderer();
    internal::stopInitialThread();
    internal::stopThreadPools();
    internal::stopGlobalPool();
    qel::stop();
    g_aufInitShutdown = false;
}

}  // namespace

LogComponent* g_aufLog = createLogComponent("auf", "Vantrel AUF", true);

constinit NetworkingHooks internal::g_networkingHooks;
constinit std::atomic<int> g_aufUp = 0;
constinit std::atomic<bool> g_aufInitShutdown = false;
bool g_aufDontInstallAtexitHandlers = false;

bool initInternal(unsigned threadFlags, unsigned realtimeSizeL2) {
    const std::lock_guard lock(g_startMutex);
    AUF_LOG(g_aufLog, LL_Trace, "auf::initInternal() g_aufUp=%d", g_aufUp.load());
    // The count goes up before the start, so a nested call from the init hook sees 2 and returns
    // true instead of starting again. The arguments matter only to the call that starts the
    // library.
    if (++g_aufUp > 1 || startCore(threadFlags, realtimeSizeL2)) return true;
    // Taking the count back lets a later call try the start afresh.
    --g_aufUp;
    return false;
}

void stopInternal() {
    const std::lock_guard lock(g_startMutex);
    AUF_LOG(g_aufLog, LL_Trace, "auf::stopInternal() g_aufUp=%d", g_aufUp.load());
    if (g_aufUp == 1) {
        // The count is still 1 here, so a nested pair of init and stop in the hook goes to 2 and
        // back without a second teardown.
        g_stopHook.run();
        stopCore();
        internal::stopObjectTracking();
    } else {
        logFlush();
    }
    // A stop without a matching init leaves the count at zero.
    if (g_aufUp > 0) --g_aufUp;
}

// There is a single slot: a new hook replaces the last, and a null function removes it. Installed
// while the library is up, it first runs at the next full start.
void initHookInstall(void (*hook)(void*), void* argument) {
    const std::lock_guard lock(g_startMutex);
    g_initHook = {hook, argument};
}

void stopHookInstall(void (*hook)(void*), void* argument) {
    const std::lock_guard lock(g_startMutex);
    g_stopHook = {hook, argument};
}

}  // namespace auf

bool aux_orvane::enterCall() { return true; }
bool aux_orvane::exitCall() { return true; }
