// A started library that has nothing to do keeps its threads asleep, so that an idle host costs no processor
// time. The only wake-ups allowed are those of the time-outs that the library states, all of 5.51 s:
//
// - an idle pool worker waits that long for work, then leaves, or, as one of the pool's last
//   min(processors, 4), waits again;
// - the timer service's thread ends after that long without timers.
//
// Every other wait of an idle library (the pool manager's, the log thread's, a single-threaded transport's)
// has no time limit. The deadlock monitor and the CPU time monitor, which look around on purpose at their
// stated periods, are off unless a host turns them on. A window of 2 s, well inside 5.51 s, can therefore
// hold at most one such wake-up per thread. Looking at the threads every 100 ms, a wake-up shows in one look,
// or in a few successive ones when it falls on a look or the machine is busy; a thread that polled, even
// every second, shows in more.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "auf/mutex_diagnostics.hpp"
#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"
#include "auf/thread_ref.hpp"
#include "auf/timer.hpp"
#include "tests/support/library_threads.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::ThreadPoolPriority;
using Thread = test::LibraryThreads::Thread;

auf::LogComponent* const g_log = auf::createLogComponent("host", "The host");

constexpr auto kLookEvery = std::chrono::milliseconds(100);
constexpr int kLooks = 20;                 // a window of 2 s
constexpr std::size_t kLongestWakeUp = 5;  // in successive looks

class IdleLibrary : public test::RuntimeTest {
protected:
    // Waits until every thread of the library sleeps and none has woken since the last look. What the test
    // set going has begun on its threads by then.
    void settle() const {
        std::vector<Thread> before = threads_.now();
        ASSERT_TRUE(test::eventually([&] {
            const std::vector<Thread> after = threads_.now();
            bool still = after.size() == before.size();
            for (std::size_t i = 0; still && i < after.size(); ++i) {
                still = !after[i].alive || (after[i].sleeping && after[i].switches == before[i].switches);
            }
            before = after;
            return still;
        }));
    }

    // Watches the settled library for the window and describes each thread that woke more than a stated
    // time-out lets it: more than once (in looks that are not successive), or for longer than a wake-up
    // takes. A thread that ended has left after its idle time-out. An idle library makes no thread.
    std::vector<std::string> wakeUps() const {
        settle();
        std::vector<Thread> last = threads_.now();
        const std::size_t watched = last.size();
        std::vector<std::vector<int>> woken(watched);  // the looks that saw each thread wake, or begin
        for (int look = 1; look <= kLooks; ++look) {
            std::this_thread::sleep_for(kLookEvery);
            const std::vector<Thread> now = threads_.now();
            for (std::size_t i = 0; i < now.size(); ++i) {
                if (i >= last.size()) {
                    woken.push_back({look});
                } else if (last[i].alive && (!now[i].alive || now[i].switches != last[i].switches)) {
                    woken[i].push_back(look);
                }
            }
            last = now;
        }
        EXPECT_FALSE(threads_.overflowed());
        std::vector<std::string> wakeful;
        for (std::size_t i = 0; i < woken.size(); ++i) {
            const std::vector<int>& looks = woken[i];
            if (i >= watched) {
                wakeful.push_back(last[i].describe() + " was made in look " + std::to_string(looks[0]));
            } else if (!looks.empty() &&
                       (looks.back() - looks.front() + 1 != static_cast<int>(looks.size()) ||
                        looks.size() > kLongestWakeUp)) {
                wakeful.push_back(last[i].describe() + " woke in " + std::to_string(looks.size()) + " of " +
                                  std::to_string(kLooks) + " looks");
            }
        }
        return wakeful;
    }

    // Programs may be started with the deadlock monitor on (see tests/support/runtime.hpp).
    const test::Override<bool> deadlockMonitor_{auf::g_configMutexDeadlockMonitorEnabled, false};
    test::LibraryThreads threads_;  // Made before the library starts.
};

TEST_F(IdleLibrary, SleepsWhileLogging) {
    const test::LogCapture log;
    AUF_LOG(g_log, auf::LL_Warning, "A line that the log thread delivers before it sleeps");
    EXPECT_THAT(log.texts(), test::hasLineWith("before it sleeps"));
    EXPECT_THAT(wakeUps(), testing::IsEmpty());
}

TEST_F(IdleLibrary, SleepsAfterWorkOnEveryPoolAndStrand) {
    for (const auto priority : {ThreadPoolPriority::kGeneric, ThreadPoolPriority::kLow,
                                ThreadPoolPriority::kNormal, ThreadPoolPriority::kHigh}) {
        // Calls that run at the same time, so that the pool has several workers to let rest.
        std::atomic<int> started = 0;
        auf::Event release;
        test::onThreads(3, [&](int) {
            test::runOn(auf::globalThreadPoolTransport(priority), [&] {
                if (++started == 3) release.post();
                release.wait();
                release.post();
            });
        });
        test::runOn(auf::createStrand(priority), [] {});
    }
    EXPECT_THAT(wakeUps(), testing::IsEmpty());
}

TEST_F(IdleLibrary, SleepsAfterATimerHasFired) {
    auf::Event fired;
    const auto timer =
        auf::createTimer(ThreadPoolPriority::kNormal, 1000, 0, auf::newCall([&] { fired.post(); }));
    fired.wait();
    EXPECT_THAT(wakeUps(), testing::IsEmpty());
}

TEST_F(IdleLibrary, SleepsWithASingleThreadedTransport) {
    const auto transport = auf::createSingleThreadedThreadPoolTransport("kept", nullptr);
    test::runOn(transport, [] {});
    EXPECT_THAT(wakeUps(), testing::IsEmpty());
}

TEST_F(IdleLibrary, WouldShowAThreadThatPolls) {
    auf::ThreadRef poller("poller", auf::ThreadRef::kStandardTransport | auf::ThreadRef::kWakeEvent);
    std::atomic<unsigned> pollingThread = 0;
    auf::Event polling;
    poller.start([&] {
        pollingThread = threadCurrentId();
        polling.post();
        while (!poller.done()) poller.wait(10'000);
    });
    polling.wait();
    const std::vector<std::string> wakeful = wakeUps();
    EXPECT_TRUE(poller.stop(test::kPatienceUs));
    EXPECT_THAT(wakeful,
                testing::ElementsAre(testing::StartsWith("thread " + std::to_string(pollingThread) + " ")));
}

}  // namespace
