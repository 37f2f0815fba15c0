/*
 * Checks scheduling hints from the outside, through the priority that Windows reports for a thread
 * and the pool that a hint leads to. One group applies a hint on a fresh thread and reads the
 * priority afterwards. The others ask for hinted pools, compare them by identity and short name,
 * or run a call on a worker to read its priority there. Several tests disable switching multimedia
 * tasks, which makes the hints fall back to plain priorities that can be read back.
 */
#include "auf/sched_hint.hpp"

#include <windows.h>

#include <thread>

#include "auf/thread_pool.hpp"
#include "tests/auf/pool/pool_names.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::globalHintedThreadPoolTransport;
using auf::globalThreadPoolTransport2;
using auf::SchedHint;
using Priority = auf::ThreadPoolPriority;
namespace video = hints::video;
namespace coreaudio = hints::audio::soundcard_api::coreaudio;

using SchedHints = test::RuntimeTest;

// The system's priority of a new thread that had `before` and then applied the hint.
int priorityAfter(const SchedHint* hint, int before = THREAD_PRIORITY_LOWEST) {
    int after = 0;
    std::thread([&] {
        // Starting from the lowest priority tells a hint that sets the normal one from a hint that
        // does nothing, as a new thread would otherwise be at normal already.
        SetThreadPriority(GetCurrentThread(), before);
        auf::threadSchedHintApply(hint);
        after = GetThreadPriority(GetCurrentThread());
    }).join();
    return after;
}

int priorityOfWorkerOf(const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport) {
    int priority = 0;
    // Relies on `runOn` returning after the call has run, since the call writes to a local of this
    // function.
    test::runOn(transport, [&] { priority = GetThreadPriority(GetCurrentThread()); });
    return priority;
}

TEST_F(SchedHints, SetThePriorityOfTheirClassWhereThereIsNoMultimediaTask) {
    struct Case {
        const SchedHint* hint;
        // Set for the hints that have a multimedia task, so that the priority of their class shows
        // instead of the task's.
        bool mmcssDisabled;
        int priority;
    };
    const Case cases[] = {
        {&auf::g_threadPoolHighPriorityHint, false, THREAD_PRIORITY_HIGHEST},
        {&auf::g_threadPoolLowPriorityHint, false, THREAD_PRIORITY_BELOW_NORMAL},
        {&auf::g_systemTraceSchedHint, false, THREAD_PRIORITY_NORMAL},
        {&hints::corelib::g_backBoneHint, false, THREAD_PRIORITY_ABOVE_NORMAL},
        {&video::g_decoderThreadHint, true, THREAD_PRIORITY_ABOVE_NORMAL},
        {&video::g_encoderThreadHint, true, THREAD_PRIORITY_NORMAL},
        {&hints::audio::framework::g_packetSendHint, true, THREAD_PRIORITY_TIME_CRITICAL},
        {nullptr, false, THREAD_PRIORITY_NORMAL},
    };
    for (const Case& c : cases) {
        // Lasts for one row. The runtime is already started, so the switch has to be read when the
        // hint is applied.
        const test::Override disabled(auf::g_configWinMmcssDisable, c.mmcssDisabled);
        // Prints the hint's address, to tell which row failed.
        EXPECT_EQ(priorityAfter(c.hint), c.priority) << c.hint;
    }
}

TEST_F(SchedHints, LeaveAThreadAsItIsWhereTheyHaveNoScheduling) {
    const test::LogCapture log("auf");
    // Two hints, with starting priorities on either side of normal: a hint that reset the thread
    // to normal would fail both.
    EXPECT_EQ(priorityAfter(&auf::m_configThreadPoolManagerSchedHint, THREAD_PRIORITY_LOWEST),
              THREAD_PRIORITY_LOWEST);
    EXPECT_EQ(priorityAfter(&vtnet::g_reactorHint, THREAD_PRIORITY_ABOVE_NORMAL),
              THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_THAT(log.texts(), test::hasLineWith("Warning: leaving hinted thread (hint = "));

    // The audio threads that must not switch tasks were given their priority before they started.
    const test::Override disabled(auf::g_configWinMmcssDisable, true);
    // Applied on a running thread, these hints keep the lowest priority it had; the time-critical
    // one comes from the preparation tested below.
    EXPECT_EQ(priorityAfter(&coreaudio::g_captureHint, THREAD_PRIORITY_LOWEST), THREAD_PRIORITY_LOWEST);
    EXPECT_EQ(priorityAfter(&coreaudio::g_playbackHint, THREAD_PRIORITY_LOWEST), THREAD_PRIORITY_LOWEST);
}

TEST_F(SchedHints, PrepareAudioThreadsThatMayNotSwitchTasksBeforeTheyStart) {
    const test::Override disabled(auf::g_configWinMmcssDisable, true);
    const test::LogCapture log("auf");
    auf::ThreadPoolAggregate* const capture =
        auf::threadPoolCreateCompat(coreaudio::g_captureHint, "capture", "CAP");
    // The pool is reached through its key afterwards, so this covers keyed pools, and the
    // single-threaded transport below covers the other way to get such a thread.
    ASSERT_TRUE(auf::threadPoolRegistryRegisterThreadPoolForKey(20, capture));
    // Read from inside a worker, which shows that the pool prepared the thread before starting it.
    EXPECT_EQ(priorityOfWorkerOf(auf::threadPoolRegistryThreadPoolFromKey(20)),
              THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(priorityOfWorkerOf(
                  auf::createSingleThreadedThreadPoolTransport("playback", &coreaudio::g_playbackHint)),
              THREAD_PRIORITY_TIME_CRITICAL);
    // Other lines may be in the log and the order is free, but both kinds of thread have to report
    // themselves.
    EXPECT_THAT(log.texts(),
                testing::IsSupersetOf({"CaptureThread: thread running on MMCSS Pro Audio scheduler",
                                       "PlaybackThread: thread running on MMCSS Pro Audio scheduler"}));
}

TEST_F(SchedHints, NameTheirOwnPoolsWhichHintsWithTheSameKeyShare) {
    // Needed for the last check, where a worker must show the plain priority of its hint.
    const test::Override disabled(auf::g_configWinMmcssDisable, true);
    const auto encoders = globalHintedThreadPoolTransport(video::g_encoderTPHint);
    EXPECT_EQ(test::shortNameOf(encoders), "ENC");
    // Pools are compared by address: the encoder hint, the first special hint and the high
    // priority must all lead to one object, not to three with equal settings.
    EXPECT_EQ(globalHintedThreadPoolTransport(auf::g_specialThreadPoolHint1), encoders);
    EXPECT_EQ(globalThreadPoolTransport2(Priority::kHigh), encoders);

    auf::IntrusivePtr<auf::ThreadPoolTransport> receivers[4];
    // Four threads ask at once for a pool that this test has not used yet, so creating it twice
    // would show as different pointers.
    test::onThreads(
        4, [&](int i) { receivers[i] = globalHintedThreadPoolTransport(auf::g_specialThreadPoolHint2); });
    EXPECT_THAT(receivers, testing::Each(receivers[0]));
    EXPECT_EQ(test::shortNameOf(receivers[0]), "C-LO");
    // A different hint with the same key must find the pool made above.
    EXPECT_EQ(globalHintedThreadPoolTransport(video::g_zellRTPReceiverTPHint), receivers[0]);

    const auto senders = globalHintedThreadPoolTransport(video::g_senderDispatcherTPHint);
    const auto dispatchers = globalHintedThreadPoolTransport(video::g_receiverDispatcherTPHint);
    EXPECT_EQ(test::shortNameOf(senders), "S-DISP");
    EXPECT_EQ(test::shortNameOf(dispatchers), "R-DISP");
    EXPECT_NE(senders, dispatchers);
    // The dispatcher pools have keys of their own, 2 and 3, and can be found in the registry by
    // them without the hint.
    EXPECT_EQ(auf::threadPoolRegistryThreadPoolFromKey(2), senders);
    EXPECT_EQ(auf::threadPoolRegistryThreadPoolFromKey(3), dispatchers);

    // Their workers apply the hint of the pool, here with its plain priority.
    EXPECT_EQ(priorityOfWorkerOf(senders), THREAD_PRIORITY_ABOVE_NORMAL);
}

TEST_F(SchedHints, NameAStandardPoolWhereTheyHaveNoneOfTheirOwn) {
    // A default-constructed hint names no pool, so it must lead to the normal one rather than to
    // null.
    const auf::ThreadPoolSchedHint unknown;
    const auto low = globalThreadPoolTransport2(Priority::kLow);
    // Two different hints share the low-priority pool, as neither has one of its own.
    EXPECT_EQ(globalHintedThreadPoolTransport(video::g_profileSwitchTPHint), low);
    EXPECT_EQ(globalHintedThreadPoolTransport(video::g_configurationChangeTPHint), low);
    EXPECT_EQ(globalHintedThreadPoolTransport(unknown), globalThreadPoolTransport2(Priority::kNormal));
}

}  // namespace
