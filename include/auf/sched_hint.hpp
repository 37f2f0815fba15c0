// Scheduling hints name the kind of work that a thread does, and the library picks its priority or its
// multimedia task (MMCSS) for it. A thread-pool hint names a pool of its own instead, whose workers get a
// hint of the first kind. Only the address of a hint matters: the objects are empty.
//
//     auf::threadSchedHintApply(&hints::video::g_decoderThreadHint);  // on the decoding thread itself
//     auto encoders = auf::globalHintedThreadPoolTransport(hints::video::g_encoderTPHint);
#pragma once

#include "auf/intrusive_ptr.hpp"
#include "qel/api.hpp"

namespace qel {
struct WinThread;
}

namespace auf {

class ThreadPoolTransport;

// The two kinds of hint. The library's own below live as long as it is loaded.
struct SchedHint {};
struct ThreadPoolSchedHint {};

extern VANTREL_API SchedHint g_threadPoolLowPriorityHint;
extern VANTREL_API SchedHint g_threadPoolNormalPriorityHint;
extern VANTREL_API SchedHint g_threadPoolHighPriorityHint;
extern VANTREL_API SchedHint m_configThreadPoolManagerSchedHint;
extern VANTREL_API SchedHint m_configThreadPoolTimerHandlerSchedHint;
extern VANTREL_API SchedHint g_systemTraceSchedHint;
extern VANTREL_API SchedHint g_reactorHint;  // threads that wait for sockets and system events
extern VANTREL_API SchedHint g_auxDefaultPerfDispatcherHighPrioHint;
extern VANTREL_API SchedHint g_auxDefaultPerfDispatcherLessHighPrioHint;

// Name pools of their own, which share the registry's keys 0 and 1 with the encoder and RTP receiver pools.
extern VANTREL_API ThreadPoolSchedHint g_specialThreadPoolHint1;
extern VANTREL_API ThreadPoolSchedHint g_specialThreadPoolHint2;

// Schedules the calling thread for that kind of work, or normally again for null: a multimedia task where
// the hint has one, else, or when the system refuses the task, a plain priority. A hint that the library has
// no scheduling for leaves the thread as it is. While g_configWinMmcssDisable is set, no thread is switched
// to a multimedia task, and the audio capture and playback hints change nothing here: their threads are
// prepared before they start.
VANTREL_API void threadSchedHintApply(const SchedHint* hint);

// Prepares a thread that has been created and not yet started for the hint that it will apply. Only the
// audio capture and playback hints, while g_configWinMmcssDisable is set, need it: they get the time-critical
// priority and, where the system has multimedia scheduling, the "Pro Audio" task.
VANTREL_API void threadSchedHintApplyBeforeStart(const SchedHint* hint, qel::WinThread* thread);

// The pool that a thread-pool hint names, made on first use and kept until the library stops. Hints that
// share a key share the pool, whichever made it: key 0 is also the place of the standard high-priority pool.
// The profile-switch and configuration-change hints name the standard low-priority pool, any other hint the
// standard normal-priority pool. Any thread may call it while the library runs.
VANTREL_API IntrusivePtr<ThreadPoolTransport> globalHintedThreadPoolTransport(
    const ThreadPoolSchedHint& hint);

// When set, hints choose a plain priority in place of multimedia scheduling.
extern VANTREL_API bool g_configWinMmcssDisable;

}  // namespace auf

namespace vtnet {
extern VANTREL_API auf::SchedHint g_reactorHint;
}  // namespace vtnet

// Hints for the threads of the host's own components. The library has scheduling for some of them; applying
// any other leaves the thread as it is.
namespace hints {

namespace corelib {
extern VANTREL_API auf::SchedHint g_commLayerMgrHint;
extern VANTREL_API auf::SchedHint g_commLayerMgrUdpListenerHint;
extern VANTREL_API auf::SchedHint g_traceRouteHint;
extern VANTREL_API auf::SchedHint g_backBoneHint;
extern VANTREL_API auf::SchedHint g_powerEventsHint;
}  // namespace corelib

namespace audio {
namespace framework {
extern VANTREL_API auf::SchedHint g_packetSendHint;
}  // namespace framework
namespace soundcard_api {
namespace coreaudio {
extern VANTREL_API auf::SchedHint g_captureHint;
extern VANTREL_API auf::SchedHint g_playbackHint;
}  // namespace coreaudio
namespace mmcss {
extern VANTREL_API auf::SchedHint g_proAudioHint;
}  // namespace mmcss
namespace external {
extern VANTREL_API auf::SchedHint g_externalHint;
}  // namespace external
namespace wave {
extern VANTREL_API auf::SchedHint g_waveThreadHint;
}  // namespace wave
namespace ios {
extern VANTREL_API auf::SchedHint g_sendThreadHint;
extern VANTREL_API auf::SchedHint g_volumeThreadHint;
extern VANTREL_API auf::SchedHint g_restartAudioThreadHint;
extern VANTREL_API auf::SchedHint g_sampleCallbackHint;
}  // namespace ios
namespace mac {
extern VANTREL_API auf::SchedHint g_sendThreadHint;
extern VANTREL_API auf::SchedHint g_volumeThreadHint;
}  // namespace mac
namespace wendle {
extern VANTREL_API auf::SchedHint g_sendThreadHint;
namespace alsa {
extern VANTREL_API auf::SchedHint g_alsaThreadHint;
}  // namespace alsa
}  // namespace wendle
}  // namespace soundcard_api
}  // namespace audio

namespace video {
extern VANTREL_API auf::SchedHint g_encoderThreadHint;
extern VANTREL_API auf::SchedHint g_decoderThreadHint;
extern VANTREL_API auf::SchedHint g_senderDispatcherHint;
namespace win_classic {
extern VANTREL_API auf::SchedHint g_capturerThreadHint;
extern VANTREL_API auf::SchedHint g_rendererThreadHint;
}  // namespace win_classic

// Each names a pool of its own: "Encoder worker", "Zell RTP receiver worker", "SenderDispatcher" and
// "ReceiverDispatcher".
extern VANTREL_API auf::ThreadPoolSchedHint g_encoderTPHint;
extern VANTREL_API auf::ThreadPoolSchedHint g_zellRTPReceiverTPHint;
extern VANTREL_API auf::ThreadPoolSchedHint g_senderDispatcherTPHint;
extern VANTREL_API auf::ThreadPoolSchedHint g_receiverDispatcherTPHint;
// Name the standard low-priority pool.
extern VANTREL_API auf::ThreadPoolSchedHint g_profileSwitchTPHint;
extern VANTREL_API auf::ThreadPoolSchedHint g_configurationChangeTPHint;
}  // namespace video

}  // namespace hints
