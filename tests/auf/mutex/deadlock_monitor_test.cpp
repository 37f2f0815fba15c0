#include "auf/mutex.hpp"
#include "auf/mutex_diagnostics.hpp"
#include "tests/support/runtime.hpp"

namespace {

class DeadlockMonitorTest : public test::RuntimeTest {
private:
    const test::Override<bool> enabled_{auf::g_configMutexDeadlockMonitorEnabled, true};
    const test::Override<unsigned> pendingTimeout_{auf::g_configMutexDeadlockMonitorPendingTimeout, 50'000};
    const test::Override<unsigned> checkPeriod_{auf::g_configMutexDeadlockMonitorCheckPeriod, 20'000};
};

TEST_F(DeadlockMonitorTest, ACycleOfTwoEndsTheProcess) {
    const auto lockCrosswise = [] {
        auf::CheckedMutex mutexes[2] = {auf::CheckedMutex("crosswise-one"),
                                        auf::CheckedMutex("crosswise-two")};
        std::atomic<int> holding = 0;
        test::onThreads(2, [&](int i) {
            mutexes[i].lock();
            for (++holding; holding < 2;) threadYield();
            mutexes[1 - i].lock();
        });
    };
    EXPECT_EXIT(
        (test::prepareToAbort(), lockCrosswise()),
        testing::ExitedWithCode(static_cast<int>(qel::kAbortExceptionCode)),
        testing::AllOf(testing::ContainsRegex("trying to lock crosswise-\\w+ .*waiting for crosswise-\\w+ "),
                       testing::HasSubstr("waiting for crosswise-"), testing::HasSubstr("holding crosswise-"),
                       testing::HasSubstr("Exiting due to deadlock in thread")));
}

TEST_F(DeadlockMonitorTest, ShowsItsSettings) {
    const test::LogCapture capture("auf");
    auf::logInfo();
    EXPECT_THAT(capture.texts(),
                test::hasLineWith(
                    "Deadlock monitor enabled: yes. Pending timeout 50000 us. Check period: 20000 us."));
}

}  // namespace
