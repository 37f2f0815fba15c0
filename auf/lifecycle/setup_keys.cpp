/*
 * Lets configuration override the library's tunables at start. Each table row is a small function
 * that looks up one key, stores the value if there is one and logs it. applySetupKeys() runs them
 * in turn, and startCore() calls it before the parts that depend on the tunables.
 */
#include "auf/lifecycle/setup_keys.hpp"

#include <string>

#include "auf/diagnostics/cpu_time_monitor.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/lockfree_pool.hpp"
#include "auf/log/factory.hpp"
#include "auf/mutex_diagnostics.hpp"
#include "auf/object.hpp"
#include "auf/thread_pool.hpp"
#include "qel/config.hpp"

namespace auf {
namespace {

// Each row reads the key that is named after a tunable, the variable's own name, and overrides the tunable
// with what it found, in the order of this table. A flag is stored as 0 or 1 where the variable is a number,
// and a bool is logged as a word.
using SetupKey = void (*)();

// The # operator turns the argument into the key exactly as the row spells it, so the key has no
// auf:: in front, although the logged text does. A key that is not found returns before the store,
// which keeps the tunable as it was and the uninitialised value unread. For example,
// g_configTraceFifoSizeL2 set to 16 stores 16 and logs a line ending in "= 16".
#define AUF_SETUP_UNSIGNED(variable, format)                   \
    [] {                                                       \
        unsigned value;                                        \
        if (!qel::configGetUnsigned(#variable, value)) return; \
        (variable) = value;                                    \
        AUF_LOG(g_aufLog, LL_Debug4, format, value);           \
    }
// The format needs %u here, as the logged value is cast to unsigned: true appears as 1.
#define AUF_SETUP_FLAG(variable, format)                                    \
    [] {                                                                    \
        bool value;                                                         \
        if (!qel::configGetBool(#variable, value)) return;                  \
        (variable) = value;                                                 \
        AUF_LOG(g_aufLog, LL_Debug4, format, static_cast<unsigned>(value)); \
    }
// The format needs %s here, as the value is logged as text. Giving a row the wrong macro for its
// format would pass a mismatched argument to the log.
#define AUF_SETUP_BOOL(variable, format)                                \
    [] {                                                                \
        bool value;                                                     \
        if (!qel::configGetBool(#variable, value)) return;              \
        (variable) = value;                                             \
        AUF_LOG(g_aufLog, LL_Debug4, format, value ? "true" : "false"); \
    }

// The lambdas capture nothing, so they convert to plain function pointers and the table can be a
// compile-time constant. A new tunable needs just a row here, with the macro that fits both its
// type and its format.
constexpr SetupKey kSetupKeys[] = {
    AUF_SETUP_UNSIGNED(g_configGlobalLockfreeStackPoolSizeL2,
                       "Setup: set auf::g_configGlobalLockfreeStackPoolSizeL2 = %u"),
    AUF_SETUP_UNSIGNED(g_configTraceFifoSizeL2, "Setup: set auf::g_configTraceFifoSizeL2 = %u"),
    AUF_SETUP_UNSIGNED(g_configMutexDeadlockMonitorPendingTimeout,
                       "Setup: set auf::g_configMutexDeadlockMonitorPendingTimeout = %u"),
    AUF_SETUP_UNSIGNED(g_configMutexDeadlockMonitorCheckPeriod,
                       "Setup: set auf::g_configMutexDeadlockMonitorCheckPeriod = %u"),
    AUF_SETUP_BOOL(g_configMutexDeadlockMonitorEnabled,
                   "Setup: set auf::g_configMutexDeadlockMonitorEnabled = %s\n"),
    AUF_SETUP_UNSIGNED(g_configThreadPoolMaxThreads, "Setup: set auf::g_configThreadPoolMaxThreads = %u\n"),
    AUF_SETUP_FLAG(g_configLockfreeStackPoolCheckAssertsForLeaks,
                   "Setup: set auf::g_configLockfreeStackPoolCheckAssertsForLeaks = %u\n"),
    AUF_SETUP_FLAG(g_configLogHookStdoutPreinstalled,
                   "Setup: set auf::g_configLogHookStdoutPreinstalled = %u\n"),
    AUF_SETUP_UNSIGNED(g_configMaxObjectWaitUs, "Setup: set auf::g_configMaxObjectWaitUs = %u\n"),
    AUF_SETUP_FLAG(g_logObjectCountChanges, "Setup: set auf::g_logObjectCountChanges = %u\n"),
    AUF_SETUP_FLAG(g_logObjectIds, "Setup: set auf::g_logObjectIds = %u\n"),
    AUF_SETUP_FLAG(g_logObjectLeaks, "Setup: set auf::g_logObjectLeaks = %u\n"),
    AUF_SETUP_UNSIGNED(g_systemTraceFlushTimeoutUs, "Setup: set auf::g_systemTraceFlushTimeoutUs = %u\n"),
    AUF_SETUP_FLAG(g_systemTraceSynchronous, "Setup: set auf::g_systemTraceSynchronous = %u\n"),
    AUF_SETUP_BOOL(g_configMutexOrdererEnabled, "Setup: set auf::g_configMutexOrdererEnabled = %s\n"),
    AUF_SETUP_BOOL(g_configMutexOrdererAbortOnPotential,
                   "Setup: set auf::g_configMutexOrdererAbortOnPotential = %s\n"),
    AUF_SETUP_BOOL(g_configCpuTimeMonitorEnabled, "Setup: set auf::g_configCpuTimeMonitorEnabled = %s\n"),
    AUF_SETUP_UNSIGNED(g_configCpuTimeMonitorInterval,
                       "Setup: set auf::g_configCpuTimeMonitorInterval = %u ms\n"),
};

#undef AUF_SETUP_UNSIGNED
#undef AUF_SETUP_FLAG
#undef AUF_SETUP_BOOL

}  // namespace

// Runs again at each start from zero. A key that has gone from the configuration since the last
// start does not bring back the default: the tunable keeps the value it had.
void internal::applySetupKeys() {
    for (const SetupKey apply : kSetupKeys) apply();
}

}  // namespace auf
