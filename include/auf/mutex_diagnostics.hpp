// The diagnostics that watch checked mutexes (auf/mutex.hpp). Set these before the library starts.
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

}  // namespace auf
