#include "auf/sched_hint.hpp"

#include <algorithm>

#include "auf/lifecycle/log.hpp"
#include "qel/thread.hpp"

namespace auf {

SchedHint g_threadPoolLowPriorityHint;
SchedHint g_threadPoolNormalPriorityHint;
SchedHint g_threadPoolHighPriorityHint;
SchedHint m_configThreadPoolManagerSchedHint;
SchedHint m_configThreadPoolTimerHandlerSchedHint;
SchedHint g_systemTraceSchedHint;
SchedHint g_reactorHint;

bool g_configWinMmcssDisable = false;

namespace {

enum Win32Priority { kBelowNormal = -1, kNormal = 0, kHighest = 2 };

struct Scheduling {
    const SchedHint* hint;
    const char* mmTask;
    int mmPriority;
    Win32Priority priority;  // where there is no task, or it cannot be had
};

constexpr Scheduling kSchedulings[] = {
    {&g_threadPoolLowPriorityHint, nullptr, 0, kBelowNormal},
    {&g_threadPoolNormalPriorityHint, nullptr, 0, kNormal},
    {&g_threadPoolHighPriorityHint, nullptr, 0, kHighest},
    {&m_configThreadPoolTimerHandlerSchedHint, "Capture", 0, kHighest},
    {&g_systemTraceSchedHint, nullptr, 0, kNormal},
    {&g_reactorHint, nullptr, 0, kHighest},
};

void scheduleNormally() {
    qel::win::threadRevokeMmCharacteristics();
    qel::win::threadSetPriority(kNormal);
}

}  // namespace

void threadSchedHintApply(const SchedHint* hint) {
    if (!hint) return scheduleNormally();

    const Scheduling* const scheduling = std::ranges::find(kSchedulings, hint, &Scheduling::hint);
    if (scheduling == std::end(kSchedulings)) {
        AUF_LOG(g_aufLog, LL_Debug4, "Warning: leaving hinted thread (hint = %p) without special sheduling",
                hint);
        return;
    }

    scheduleNormally();
    if (scheduling->mmTask && !g_configWinMmcssDisable) {
        if (qel::win::threadSetMmCharacteristics(scheduling->mmTask) &&
            qel::win::threadSetMmPriority(scheduling->mmPriority)) {
            return;
        }
        AUF_LOG(g_aufLog, LL_Debug4,
                "Warning: MMCSS-enabled scheduling hint could not be applied. Using regular priority.");
    }
    if (scheduling->priority != kNormal) qel::win::threadSetPriority(scheduling->priority);
}

}  // namespace auf
