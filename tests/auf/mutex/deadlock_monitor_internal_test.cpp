#include <cstdlib>
#include <deque>
#include <set>
#include <thread>

#include "auf/mutex/deadlock_monitor.hpp"
#include "auf/mutex/mutex_core.hpp"
#include "auf/mutex_diagnostics.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::internal::g_deadlockmonitor;
using auf::internal::MutexCoreImp;
using auf::internal::MutexDeadlockMonitor;

std::atomic<int> g_events[3];

void recordEvent(MutexDeadlockMonitor::DeadLckEventType type) { ++g_events[type]; }

// Returns once `count` threads have come here.
void meet(std::atomic<int>& arrived, int count) {
    for (++arrived; arrived < count;) threadYield();
}

auto countLinesWith(const test::LogCapture& capture, const std::string& text) {
    const std::vector<std::string> texts = capture.texts();
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(DeadlockMonitor, RunsWhileTheLibraryDoesIfEnabled) {
    for (const bool enabled : {false, true}) {
        const test::Override setting(auf::g_configMutexDeadlockMonitorEnabled, enabled);
        ASSERT_TRUE(auf::init());
        EXPECT_EQ(MutexDeadlockMonitor::active(), enabled);
        auf::stop();
        EXPECT_FALSE(MutexDeadlockMonitor::active());
    }
}

// A running monitor with short times, which reports and refuses a deadlocking lock rather than ending the
// process.
class DeadlockMonitorTest : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        for (std::atomic<int>& events : g_events) events = 0;
        ASSERT_TRUE(MutexDeadlockMonitor::active());
        const auto monitor = g_deadlockmonitor.use();
        monitor->setEvFct(&recordEvent, false);
    }

private:
    const test::Override<bool> enabled_{auf::g_configMutexDeadlockMonitorEnabled, true};
    const test::Override<unsigned> pendingTimeout_{auf::g_configMutexDeadlockMonitorPendingTimeout, 50'000};
    const test::Override<unsigned> checkPeriod_{auf::g_configMutexDeadlockMonitorCheckPeriod, 20'000};
};

// Each of two threads holds one mutex and locks the other's. The lock that closes the cycle is refused; so
// is a try of the other mutex, which is reported too. The other thread gets both once the refused one lets
// go.
TEST_F(DeadlockMonitorTest, RefusesTheLockThatClosesACycleOfTwo) {
    const test::LogCapture capture("auf");
    auf::CheckedMutex first[2] = {auf::CheckedMutex("cycle-first"), auf::CheckedMutex("cycle-second")};
    std::atomic<int> holding = 0;
    std::atomic<int> refused = 0;
    test::onThreads(2, [&](int i) {
        auf::CheckedMutex& mine = first[i];
        auf::CheckedMutex& theirs = first[1 - i];
        mine.lock();
        meet(holding, 2);
        theirs.lock();
        if (theirs.lockedByCurrentThread()) {
            theirs.unlock();
            mine.unlock();
            return;
        }
        ++refused;
        MutexCoreImp& imp = *theirs.getMutexCoreImp();
        EXPECT_TRUE(imp.broken);
        EXPECT_FALSE(theirs.tryLock());
        const unsigned holder = imp.owner;
        theirs.unlock();  // Leaves the other thread's hold alone.
        EXPECT_EQ(imp.owner, holder);
        EXPECT_EQ(imp.lockCount, 1u);
        mine.unlock();
    });
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(g_events[MutexDeadlockMonitor::kDeadlockAtLock], 1);
    EXPECT_EQ(g_events[MutexDeadlockMonitor::kDeadlockAtTryLock], 1);
    EXPECT_TRUE(first[0].getMutexCoreImp()->broken || first[1].getMutexCoreImp()->broken);
    const auto texts = capture.texts();
    EXPECT_THAT(texts, test::hasLineWith("auf::Mutex::lock(): Thread"));
    EXPECT_THAT(texts, test::hasLineWith("auf::Mutex::tryLock(): Thread"));
    EXPECT_THAT(texts, test::hasLineWith("which is waiting for cycle-"));
    EXPECT_THAT(texts, test::hasLineWith("auf::Mutex lock attempt: Thread"));
    EXPECT_THAT(texts, testing::Not(test::hasLineWith("Exiting due to deadlock")));
}

// Logs each line that comes, on the thread that logs it, with a lock of its own mutex, and notes the slot
// that this lock got.
class LockingAppender final : public test::RecordingAppender {
public:
    void ILogAppender_log(const auf::LogLineMetaData& line, unsigned key, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& context) override {
        {
            const std::lock_guard lock(mutex_);
            if (std::string_view(format).find("possible deadlock") != std::string_view::npos) {
                slots_.push_back(mutex_.getMutexCoreImp()->waitSlot);
            }
        }
        RecordingAppender::ILogAppender_log(line, key, format, args, context);
    }

    std::vector<unsigned> slots() const {
        const std::lock_guard lock(mutex_);
        return slots_;
    }

private:
    mutable auf::CheckedMutex mutex_{"LockingAppender"};
    std::vector<unsigned> slots_;
};

// A thread waits for a mutex that the test's thread keeps busy: each check reports the wait again with a
// dump, and the waiter gets the mutex in the end. The report's own locks are not watched.
TEST_F(DeadlockMonitorTest, ReportsALongWaitInEachPeriodAndGoesOn) {
    const test::LogCapture capture("auf");
    const auto appender = auf::makeIntrusive<LockingAppender>();
    auf::InstalledLogAppender* const onReportingThread = auf::LogFactory::instance().addAppender(
        appender, auf::kLogInstallPermanent | auf::kLogInstallLockFree, "auf");
    auf::CheckedMutex busy("busy");
    busy.lock();
    std::jthread waiter([&] { const std::lock_guard lock(busy); });
    // Not an assertion: the waiter must get the mutex in any case, or the test would hang.
    EXPECT_TRUE(test::eventually([] { return g_events[MutexDeadlockMonitor::kPossibleDeadlock] >= 2; }));
    busy.unlock();
    waiter.join();
    auf::LogFactory::instance().removeAppender(onReportingThread);

    EXPECT_GE(countLinesWith(capture, "waited"), 2);
    EXPECT_THAT(capture.texts(), test::hasLineWith("for mutex busy"));
    EXPECT_THAT(capture.texts(), test::hasLineWith("holding busy"));
    EXPECT_THAT(capture.texts(), test::hasLineWith("waiting for busy"));
    EXPECT_THAT(appender->slots(),
                testing::AllOf(testing::Not(testing::IsEmpty()), testing::Each(MutexCoreImp::kNone)));
    EXPECT_EQ(g_events[MutexDeadlockMonitor::kDeadlockAtLock], 0);
}

// More slots in use than a block holds: a second block is added, its indexes go on from 64, and the checks
// see a wait in it.
TEST_F(DeadlockMonitorTest, AddsABlockWhenTheSlotsRunOut) {
    constexpr int kHolders = 70;
    const test::LogCapture capture("auf");
    std::deque<auf::CheckedMutex> mutexes;
    for (int i = 0; i < kHolders; ++i) mutexes.emplace_back("held");
    auf::CheckedMutex wanted("wanted in the second block");
    wanted.lock();

    std::atomic<int> holding = 0;
    std::atomic<bool> release = false;
    std::set<unsigned> slots;
    std::mutex slotsMutex;
    std::vector<std::jthread> holders;
    holders.reserve(kHolders);
    for (auf::CheckedMutex& mutex : mutexes) {
        holders.emplace_back([&] {
            const std::lock_guard lock(mutex);
            {
                const std::lock_guard record(slotsMutex);
                slots.insert(mutex.getMutexCoreImp()->waitSlot);
            }
            ++holding;
            while (!release) threadYield();
        });
    }
    ASSERT_TRUE(test::eventually([&] { return holding == kHolders; }));
    std::jthread waiter([&] { const std::lock_guard lock(wanted); });
    ASSERT_TRUE(
        test::eventually([&] { return countLinesWith(capture, "for mutex wanted in the second") > 0; }));
    release = true;
    wanted.unlock();
    waiter.join();
    holders.clear();

    EXPECT_EQ(slots.size(), static_cast<std::size_t>(kHolders));
    EXPECT_GE(*slots.rbegin(), MutexDeadlockMonitor::kSlotsPerBlock);
}

// Three threads that each hold one mutex and wait for the next one's: no lock alone closes a cycle of two,
// so only the periodic check reports it, once the waits have lasted long enough.
TEST_F(DeadlockMonitorTest, ThePeriodicCheckFindsACycleOfThree) {
    constexpr int kFinished = 42;
    const auto cycleOfThree = [] {
        const test::LogCapture capture("auf");
        auf::LogFactory::instance().addAppender(auf::createStderrLogAppender());
        static auf::CheckedMutex ring[3] = {auf::CheckedMutex("ring-a"), auf::CheckedMutex("ring-b"),
                                            auf::CheckedMutex("ring-c")};
        static std::atomic<int> holding = 0;
        for (int i = 0; i < 3; ++i) {
            std::thread([i] {
                ring[i].lock();
                meet(holding, 3);
                ring[(i + 1) % 3].lock();
            }).detach();
        }
        // The dump that follows the three reports shows every wait of the ring.
        const auto reportedAndDumped = [&] {
            const std::vector<std::string> texts = capture.texts();
            std::size_t last = 0;
            for (const char* name : {"for mutex ring-a", "for mutex ring-b", "for mutex ring-c"}) {
                const auto found = std::find_if(texts.begin(), texts.end(), [&](const std::string& line) {
                    return line.find(name) != std::string::npos;
                });
                if (found == texts.end()) return false;
                last = std::max(last, static_cast<std::size_t>(found - texts.begin()));
            }
            for (const char* name : {"waiting for ring-a", "waiting for ring-b", "waiting for ring-c"}) {
                if (std::none_of(
                        texts.begin() + static_cast<std::ptrdiff_t>(last), texts.end(),
                        [&](const std::string& line) { return line.find(name) != std::string::npos; })) {
                    return false;
                }
            }
            return true;
        };
        if (test::eventually(reportedAndDumped) && g_events[MutexDeadlockMonitor::kPossibleDeadlock] >= 3 &&
            g_events[MutexDeadlockMonitor::kDeadlockAtLock] == 0) {
            std::fputs("ring reported\n", stderr);
            std::_Exit(kFinished);
        }
        std::_Exit(EXIT_FAILURE);
    };
    EXPECT_EXIT(cycleOfThree(), testing::ExitedWithCode(kFinished),
                testing::AllOf(testing::HasSubstr("possible deadlock"), testing::HasSubstr("ring reported")));
}

}  // namespace
