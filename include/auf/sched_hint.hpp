// Scheduling hints name the kind of work that a thread does, and the library picks its priority.
#pragma once

#include "qel/api.hpp"

namespace auf {

// Only the address of a hint matters.
struct SchedHint {};

extern VANTREL_API SchedHint g_threadPoolLowPriorityHint;
extern VANTREL_API SchedHint g_threadPoolNormalPriorityHint;
extern VANTREL_API SchedHint g_threadPoolHighPriorityHint;
extern VANTREL_API SchedHint m_configThreadPoolManagerSchedHint;
extern VANTREL_API SchedHint m_configThreadPoolTimerHandlerSchedHint;
extern VANTREL_API SchedHint g_systemTraceSchedHint;
extern VANTREL_API SchedHint g_reactorHint;  // threads that wait for sockets and system events

// Schedules the calling thread accordingly, or normally again for null. An unknown hint changes nothing.
VANTREL_API void threadSchedHintApply(const SchedHint* hint);

// When set, hints choose a plain priority in place of multimedia scheduling.
extern VANTREL_API bool g_configWinMmcssDisable;

}  // namespace auf
