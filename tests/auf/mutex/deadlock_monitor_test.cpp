/*
 * Checks the deadlock monitor by its visible effects: a cycle of two mutexes ends the process with
 * an explanation, the settings appear in the library's info lines, and the configuration store can
 * change them at the next start.
 */
#include <filesystem>

#include "auf/mutex.hpp"
#include "auf/mutex_diagnostics.hpp"
#include "qel/config.hpp"
#include "tests/platform/files/folders.hpp"
#include "tests/support/runtime.hpp"

namespace {

// The overrides are members, so they are in place before SetUp runs and are undone only after
// TearDown.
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
            // Each thread waits until both hold their first mutex. Otherwise one could take and
            // release both before the other began, and no cycle would form.
            for (++holding; holding < 2;) threadYield();
            mutexes[1 - i].lock();
        });
    };
    // The statement runs in a child process, so the test survives its end and can check the exit
    // code and the error output.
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

TEST(DeadlockMonitorSetup, TheConfigurationStoreCanTurnItOn) {
    // The starting values differ from those stored below, so a match after the second start can
    // only come from the store.
    const test::Override enabled(auf::g_configMutexDeadlockMonitorEnabled, false);
    const test::Override pendingTimeout(auf::g_configMutexDeadlockMonitorPendingTimeout, 30'000'000);
    const test::Override checkPeriod(auf::g_configMutexDeadlockMonitorCheckPeriod, 10'000'000);
    // This first run serves to write the store; the values take effect at the next init.
    ASSERT_TRUE(auf::init());
    qel::configSetString("g_configMutexDeadlockMonitorEnabled", "1");
    qel::configSetString("g_configMutexDeadlockMonitorPendingTimeout", "40000");
    qel::configSetString("g_configMutexDeadlockMonitorCheckPeriod", "20000");
    auf::stop();

    const test::LogCapture log;
    ASSERT_TRUE(auf::init());
    EXPECT_TRUE(auf::g_configMutexDeadlockMonitorEnabled);
    EXPECT_EQ(auf::g_configMutexDeadlockMonitorPendingTimeout, 40'000u);
    EXPECT_EQ(auf::g_configMutexDeadlockMonitorCheckPeriod, 20'000u);
    // The line comes from the monitor's own thread, perhaps after init has returned, so it is
    // polled for.
    EXPECT_TRUE(test::eventually([&] {
        return testing::Value(log.texts(),
                              test::hasLineWith("MutexDeadlockMonitor thread running at interval: 20000"));
    }));
    auf::stop();
    EXPECT_THAT(log.texts(),
                testing::IsSupersetOf({"Setup: set auf::g_configMutexDeadlockMonitorEnabled = true",
                                       "Setup: set auf::g_configMutexDeadlockMonitorPendingTimeout = 40000",
                                       "Setup: set auf::g_configMutexDeadlockMonitorCheckPeriod = 20000"}));
    // Keeps the stored settings from reaching later tests.
    std::filesystem::remove(test::configFile());
}

}  // namespace
