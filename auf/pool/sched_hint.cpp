/*
 * Turns a scheduling hint into a thread's multimedia task or priority. A hint is only an identity:
 * its address is looked up in a table, and its contents are not read here. A thread normally
 * applies its hint to itself once it runs, through threadSchedHintApply(). While
 * g_configWinMmcssDisable is set, the coreaudio capture and playback threads are instead prepared
 * by their creator, through threadSchedHintApplyBeforeStart(). Code that starts threads can call
 * both, as one shared test makes sure that only one of them acts.
 */
#include "auf/sched_hint.hpp"

#include <algorithm>
#include <iterator>

#include "auf/lifecycle/log.hpp"
#include "qel/abort.hpp"
#include "qel/thread.hpp"

namespace auf {

SchedHint g_threadPoolLowPriorityHint;
SchedHint g_threadPoolNormalPriorityHint;
SchedHint g_threadPoolHighPriorityHint;
// Has no row in kSchedulings, so applying it logs a warning and leaves the thread's scheduling as
// it was.
SchedHint m_configThreadPoolManagerSchedHint;
SchedHint m_configThreadPoolTimerHandlerSchedHint;
SchedHint g_systemTraceSchedHint;
SchedHint g_reactorHint;
SchedHint g_auxDefaultPerfDispatcherHighPrioHint;
SchedHint g_auxDefaultPerfDispatcherLessHighPrioHint;

ThreadPoolSchedHint g_specialThreadPoolHint1;
ThreadPoolSchedHint g_specialThreadPoolHint2;

// Must not change between the creation of a capture or playback thread and its first steps.
// Switched on in between, neither function would act on the thread; switched off, both would.
bool g_configWinMmcssDisable = false;

}  // namespace auf

// A different object from auf::g_reactorHint. Only that one has a row in kSchedulings, and
// addresses are what is compared.
auf::SchedHint vtnet::g_reactorHint;

namespace hints {

auf::SchedHint corelib::g_commLayerMgrHint;
auf::SchedHint corelib::g_commLayerMgrUdpListenerHint;
auf::SchedHint corelib::g_traceRouteHint;
auf::SchedHint corelib::g_backBoneHint;
auf::SchedHint corelib::g_powerEventsHint;

auf::SchedHint audio::framework::g_packetSendHint;
auf::SchedHint audio::soundcard_api::coreaudio::g_captureHint;
auf::SchedHint audio::soundcard_api::coreaudio::g_playbackHint;
auf::SchedHint audio::soundcard_api::mmcss::g_proAudioHint;
// Among the soundcard hints only those of coreaudio and mmcss have rows in kSchedulings. A thread
// given one of the others keeps the scheduling it has.
auf::SchedHint audio::soundcard_api::external::g_externalHint;
auf::SchedHint audio::soundcard_api::wave::g_waveThreadHint;
auf::SchedHint audio::soundcard_api::ios::g_sendThreadHint;
auf::SchedHint audio::soundcard_api::ios::g_volumeThreadHint;
auf::SchedHint audio::soundcard_api::ios::g_restartAudioThreadHint;
auf::SchedHint audio::soundcard_api::ios::g_sampleCallbackHint;
auf::SchedHint audio::soundcard_api::mac::g_sendThreadHint;
auf::SchedHint audio::soundcard_api::mac::g_volumeThreadHint;
auf::SchedHint audio::soundcard_api::wendle::g_sendThreadHint;
auf::SchedHint audio::soundcard_api::wendle::alsa::g_alsaThreadHint;

auf::SchedHint video::g_encoderThreadHint;
auf::SchedHint video::g_decoderThreadHint;
auf::SchedHint video::g_senderDispatcherHint;
auf::SchedHint video::win_classic::g_capturerThreadHint;
auf::SchedHint video::win_classic::g_rendererThreadHint;

auf::ThreadPoolSchedHint video::g_encoderTPHint;
auf::ThreadPoolSchedHint video::g_zellRTPReceiverTPHint;
auf::ThreadPoolSchedHint video::g_senderDispatcherTPHint;
auf::ThreadPoolSchedHint video::g_receiverDispatcherTPHint;
auf::ThreadPoolSchedHint video::g_profileSwitchTPHint;
auf::ThreadPoolSchedHint video::g_configurationChangeTPHint;

}  // namespace hints

namespace auf {
namespace {

using hints::audio::soundcard_api::coreaudio::g_captureHint;
using hints::audio::soundcard_api::coreaudio::g_playbackHint;

// The system's thread priorities.
enum ThreadPriority {
    kIdle = -15,
    kLowest = -2,
    kBelowNormal = -1,
    kNormal = 0,
    kAboveNormal = 1,
    kHighest = 2,
    kTimeCritical = 15,
};

// The portable priority classes of the table, from which the system's priority follows.
enum PriorityClass {
    // The values are indices into kPriorityOfClass, so both lists must change together. This one
    // and kClassNormal, 0 and 4, lead to the same kNormal.
    kClassDefault = 0,
    kClassIdle = 1,
    kClassLowest = 2,
    kClassBelowNormal = 3,
    kClassNormal = 4,
    kClassAboveNormal = 5,
    kClassHighest = 6,
    kClassTimeCritical = 7,
};

// By class.
constexpr ThreadPriority kPriorityOfClass[] = {kNormal, kIdle,        kLowest,  kBelowNormal,
                                               kNormal, kAboveNormal, kHighest, kTimeCritical};

// Multimedia priorities, which run from -2 (very low) to 2 (critical).
enum MmPriority { kMmLow = -1, kMmNormal = 0, kMmHigh = 1 };

struct Scheduling {
    const SchedHint* hint;
    const char* mmTask;  // none where null
    // Read only when the task is applied, so it means nothing in rows without one.
    MmPriority mmPriority;
    PriorityClass priorityClass;  // where there is no task, or the system refuses it
};

// Searched in this order.
constexpr Scheduling kSchedulings[] = {
    {&g_threadPoolLowPriorityHint, nullptr, kMmNormal, kClassBelowNormal},
    {&g_threadPoolNormalPriorityHint, nullptr, kMmNormal, kClassNormal},
    {&g_threadPoolHighPriorityHint, nullptr, kMmNormal, kClassHighest},
    {&m_configThreadPoolTimerHandlerSchedHint, "Capture", kMmNormal, kClassHighest},
    {&g_systemTraceSchedHint, nullptr, kMmNormal, kClassDefault},
    {&g_reactorHint, nullptr, kMmNormal, kClassHighest},
    {&hints::corelib::g_commLayerMgrHint, "Distribution", kMmNormal, kClassHighest},
    {&hints::corelib::g_commLayerMgrUdpListenerHint, nullptr, kMmNormal, kClassAboveNormal},
    {&hints::corelib::g_traceRouteHint, nullptr, kMmNormal, kClassAboveNormal},
    {&hints::corelib::g_backBoneHint, nullptr, kMmNormal, kClassAboveNormal},
    {&g_captureHint, "Pro Audio", kMmNormal, kClassTimeCritical},
    {&g_playbackHint, "Pro Audio", kMmNormal, kClassTimeCritical},
    {&hints::audio::soundcard_api::mmcss::g_proAudioHint, "Pro Audio", kMmNormal, kClassDefault},
    {&hints::audio::framework::g_packetSendHint, "Audio", kMmNormal, kClassTimeCritical},
    {&hints::video::g_senderDispatcherHint, "Capture", kMmLow, kClassAboveNormal},
    {&hints::video::g_encoderThreadHint, "Distribution", kMmLow, kClassNormal},
    {&hints::video::g_decoderThreadHint, "Playback", kMmHigh, kClassAboveNormal},
    {&hints::video::win_classic::g_capturerThreadHint, "Capture", kMmNormal, kClassNormal},
    {&hints::video::win_classic::g_rendererThreadHint, "Playback", kMmNormal, kClassNormal},
};

constexpr char kProAudioTask[] = "Pro Audio";

// Their threads have their task and priority chosen before they start while hints may not switch tasks.
bool isPreparedBeforeStart(const SchedHint* hint) {
    return g_configWinMmcssDisable && (hint == &g_captureHint || hint == &g_playbackHint);
}

// Undoes what an earlier hint may have set, so that a thread can be given one hint after another.
void scheduleNormally() {
    qel::win::threadRevokeMmCharacteristics();
    qel::win::threadSetPriority(kNormal);
}

// The task comes first, because a multimedia priority applies to a thread that has joined one.
// True only if both steps succeed.
bool scheduleAsMultimedia(const Scheduling& scheduling) {
    return qel::win::threadSetMmCharacteristics(scheduling.mmTask) &&
           qel::win::threadSetMmPriority(scheduling.mmPriority);
}

// Accepts 0 to 7: class 3 gives kBelowNormal, which is -1, and class 6 gives kHighest, which is 2.
// A class of 8 would be logged and abort the process instead of reading past the array.
ThreadPriority priorityOf(PriorityClass priorityClass) {
    if (priorityClass < 0 || static_cast<std::size_t>(priorityClass) >= std::size(kPriorityOfClass)) {
        AUF_LOG(g_aufLog, LL_Fatal, "Invalid thread hint configuration (prio = %d)\n", priorityClass);
        qel::abortWithStackTrace();
    }
    return kPriorityOfClass[priorityClass];
}

}  // namespace

// Acts on the calling thread. The decoder hint, for example, asks for the "Playback" task at
// kMmHigh; if that is refused or tasks are switched off, its class 5 gives kAboveNormal. A null
// hint resets the thread to normal.
void threadSchedHintApply(const SchedHint* hint) {
    if (!hint) return scheduleNormally();
    // Has to come before scheduleNormally(), which would take away the task and the time-critical
    // priority chosen before the start.
    if (isPreparedBeforeStart(hint)) return;

    const Scheduling* const scheduling = std::ranges::find(kSchedulings, hint, &Scheduling::hint);
    if (scheduling == std::end(kSchedulings)) {
        AUF_LOG(g_aufLog, LL_Debug4, "Warning: leaving hinted thread (hint = %p) without special sheduling",
                hint);
        return;
    }

    // Placed after the lookup so that an unknown hint changes nothing, not even what an earlier
    // hint has set.
    scheduleNormally();
    if (scheduling->mmTask && !g_configWinMmcssDisable) {
        if (scheduleAsMultimedia(*scheduling)) return;
        AUF_LOG(g_aufLog, LL_Debug4,
                "Warning: MMCSS-enabled scheduling hint could not be applied. Using regular priority.");
    }
    // Reached when the row names no task, when tasks are switched off, or when the system refused
    // the task.
    qel::win::threadSetPriority(priorityOf(scheduling->priorityClass));
}

// To be called between creating a thread and starting it. It does nothing for a null hint or for
// one that the thread will apply itself.
void threadSchedHintApplyBeforeStart(const SchedHint* hint, qel::WinThread* thread) {
    if (!isPreparedBeforeStart(hint)) return;

    const char* const kind = hint == &g_captureHint ? "CaptureThread" : "PlaybackThread";
    if (qel::win::threadSelectMmCharacteristics(thread, kProAudioTask)) {
        AUF_LOG(g_aufLog, LL_Debug4, "%s: thread running on MMCSS %s scheduler\n", kind, kProAudioTask);
    } else {
        AUF_LOG(
            g_aufLog, LL_Debug4,
            "%s: MMCSS not available, thread running on standard scheduler @THREAD_PRIORITY_TIME_CRITICAL "
            "priority\n",
            kind);
    }
    // Set whether or not the task was granted, so a refusal still leaves the thread at the highest
    // regular priority.
    qel::win::threadSelectPriority(thread, kTimeCritical);
}

}  // namespace auf
