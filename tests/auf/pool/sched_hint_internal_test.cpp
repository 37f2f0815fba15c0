/*
 * Replaces the system's multimedia scheduling functions with recording ones, to check which tasks
 * and priorities the scheduling hints ask for and in what order. The fixture installs the table in
 * `g_avrt` after the runtime has started and clears it before the runtime stops. Tests apply hints
 * on a fresh thread, or prepare a thread before it starts, then compare the thread's priority and
 * the recorded calls. `takeCalls` empties the shared list, so each comparison covers what happened
 * since the one before.
 */
#include <windows.h>

#include <mutex>
#include <thread>

#include "auf/sched_hint.hpp"
#include "platform/sync/multimedia_scheduling.hpp"
#include "qel/thread.hpp"
#include "tests/support/runtime.hpp"

namespace {

using qel::internal::AvrtApi;
using qel::internal::g_avrt;
using testing::ElementsAre;
using testing::IsEmpty;
namespace coreaudio = hints::audio::soundcard_api::coreaudio;

std::mutex g_callsMutex;
std::vector<std::string> g_calls;

void record(std::string call) {
    // The calls come from the hinted threads and from the test's own.
    const std::lock_guard lock(g_callsMutex);
    g_calls.push_back(std::move(call));
}

std::vector<std::string> takeCalls() {
    const std::lock_guard lock(g_callsMutex);
    return std::exchange(g_calls, {});
}

// The system's multimedia scheduling, which here grants every task but "Refused".
const AvrtApi kRecording = {
    [](HANDLE, int priority) WINAPI -> BOOL { return record("priority " + std::to_string(priority)), TRUE; },
    [](const char* task, DWORD*) WINAPI -> HANDLE {
        record(task);
        // The handle only has to be non-null; the address of the list serves, as the recording
        // functions ignore it.
        return std::string_view(task) == "Refused" ? nullptr : &g_calls;
    },
    [](HANDLE) WINAPI -> BOOL { return record("revert"), TRUE; },
};

const AvrtApi kRefusing = {
    kRecording.setPriority,
    [](const char* task, DWORD*) WINAPI -> HANDLE { return record(task), nullptr; },
    kRecording.revertCharacteristics,
};

class MultimediaHints : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        g_avrt = kRecording;
        // Drops whatever was recorded before the test body begins.
        takeCalls();
    }
    void TearDown() override {
        g_avrt = {};
        RuntimeTest::TearDown();
    }
};

// Applies the hints one after the other on a new thread, and returns its priority then.
int priorityAfterApplying(std::initializer_list<const auf::SchedHint*> hints) {
    int priority = 0;
    // The priority is read on the thread itself while it still runs, and the join makes it visible
    // here before it is returned.
    std::thread([&] {
        for (const auf::SchedHint* hint : hints) auf::threadSchedHintApply(hint);
        priority = GetThreadPriority(GetCurrentThread());
    }).join();
    return priority;
}

// Prepares a new thread for the hint and starts it.
int startPriorityFor(const auf::SchedHint* hint) {
    // Static, so that the thread's body can write it without a capture, as its parameter suggests
    // a plain function pointer.
    static int priority;
    qel::WinThread* const thread = qel::threadCreate(
        "audio", [](void*) { record("body"), priority = GetThreadPriority(GetCurrentThread()); }, true);
    // Has to come between creating and starting the thread. The body records itself, so the order
    // of the calls shows what was done before it ran.
    auf::threadSchedHintApplyBeforeStart(hint, thread);
    threadStart(thread, nullptr);
    qel::threadJoin(thread);
    return priority;
}

TEST_F(MultimediaHints, SetTheTaskAndItsPriorityOfTheirRowAfterRevokingTheLastOne) {
    // Each new hint must leave the previous task before joining its own. The thread's ordinary
    // priority stays normal, because the priority goes to the task instead.
    EXPECT_EQ(priorityAfterApplying({&hints::video::g_decoderThreadHint, &hints::video::g_encoderThreadHint,
                                     &auf::m_configThreadPoolTimerHandlerSchedHint}),
              THREAD_PRIORITY_NORMAL);
    EXPECT_THAT(takeCalls(), ElementsAre("Playback", "priority 1", "revert", "Distribution", "priority -1",
                                         "revert", "Capture", "priority 0"));

    // The null hint in the middle leaves the task, after which the last hint sets an ordinary
    // priority without joining another.
    EXPECT_EQ(priorityAfterApplying(
                  {&hints::audio::framework::g_packetSendHint, nullptr, &auf::g_threadPoolHighPriorityHint}),
              THREAD_PRIORITY_HIGHEST);
    EXPECT_THAT(takeCalls(), ElementsAre("Audio", "priority 0", "revert"));
}

TEST_F(MultimediaHints, FallBackToThePriorityOfTheirClassWhenTheSystemRefusesTheTask) {
    g_avrt = kRefusing;
    const test::LogCapture log("auf");
    EXPECT_EQ(priorityAfterApplying({&hints::video::g_decoderThreadHint}), THREAD_PRIORITY_ABOVE_NORMAL);
    // Without a handle there is nothing to set a priority on and nothing to revert, so the request
    // stands alone.
    EXPECT_THAT(takeCalls(), ElementsAre("Playback"));
    EXPECT_THAT(log.texts(), test::hasLineWith("Warning: MMCSS-enabled scheduling hint could not be applied. "
                                               "Using regular priority."));
}

TEST_F(MultimediaHints, NeverSwitchATaskWhileDisabled) {
    const test::Override disabled(auf::g_configWinMmcssDisable, true);
    EXPECT_EQ(priorityAfterApplying({&hints::video::g_decoderThreadHint}), THREAD_PRIORITY_ABOVE_NORMAL);
    // Unlike the video hint, an audio hint applied on a running thread changes nothing here, as
    // its work belongs before the start.
    EXPECT_EQ(priorityAfterApplying({&coreaudio::g_captureHint}), THREAD_PRIORITY_NORMAL);
    EXPECT_THAT(takeCalls(), IsEmpty());
}

TEST_F(MultimediaHints, GiveAudioThreadsProAudioBeforeTheyStartWhileDisabled) {
    const test::LogCapture log("auf");
    // While switching tasks is allowed, the preparation does nothing and the body runs at normal
    // priority.
    EXPECT_EQ(startPriorityFor(&coreaudio::g_captureHint), THREAD_PRIORITY_NORMAL);
    EXPECT_THAT(takeCalls(), ElementsAre("body"));

    const test::Override disabled(auf::g_configWinMmcssDisable, true);
    EXPECT_EQ(startPriorityFor(&coreaudio::g_captureHint), THREAD_PRIORITY_TIME_CRITICAL);
    // The task surrounds the body: it is joined before the body runs and left after it.
    EXPECT_THAT(takeCalls(), ElementsAre("Pro Audio", "body", "revert"));
    // The preparation is for audio threads alone, so a video thread starts unchanged.
    EXPECT_EQ(startPriorityFor(&hints::video::g_decoderThreadHint), THREAD_PRIORITY_NORMAL);
    EXPECT_THAT(takeCalls(), ElementsAre("body"));

    // An empty table stands for a system without these functions. The thread must still get its
    // priority, with another line in the log.
    g_avrt = {};
    EXPECT_EQ(startPriorityFor(&coreaudio::g_playbackHint), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_THAT(log.texts(), testing::IsSupersetOf(
                                 {"CaptureThread: thread running on MMCSS Pro Audio scheduler",
                                  "PlaybackThread: MMCSS not available, thread running on standard scheduler "
                                  "@THREAD_PRIORITY_TIME_CRITICAL priority"}));
}

}  // namespace
