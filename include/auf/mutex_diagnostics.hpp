// The diagnostics that watch checked mutexes (auf/mutex.hpp). Set the switches before the library starts;
// the diagnostics start and stop with it.
#pragma once

#include "qel/api.hpp"

namespace auf {

// The deadlock monitor. While it runs, every lock of a checked mutex is watched. A lock that would close a
// cycle of two threads, each waiting for a mutex that the other holds, is reported at once with both
// mutexes' names and the backtraces of the threads involved, and then ends the process. Its thread looks
// every `CheckPeriod` microseconds for waits that have lasted `PendingTimeout` microseconds or more, which
// catches longer cycles, and reports them without ending anything.
extern VANTREL_API bool g_configMutexDeadlockMonitorEnabled;
extern VANTREL_API unsigned g_configMutexDeadlockMonitorPendingTimeout;
extern VANTREL_API unsigned g_configMutexDeadlockMonitorCheckPeriod;

// The lock orderer records the order in which each thread takes checked mutexes, and logs a lock-order
// inversion as soon as one thread takes two mutexes in the order opposite to one seen on another thread
// (directly, or through a chain of other mutexes), long before the two could deadlock. It runs when it and
// the deadlock monitor are both enabled. Clearing the switch while it runs makes it ignore the locks and
// unlocks that follow.
extern VANTREL_API bool g_configMutexOrdererEnabled;

// Ends the process (qel::abort) after the report of a potential inversion.
extern VANTREL_API bool g_configMutexOrdererAbortOnPotential;

}  // namespace auf
