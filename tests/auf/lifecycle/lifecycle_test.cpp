/*
 * Checks starting and stopping the library: nested, failed, repeated, concurrent and missing
 * stops, and the settings read at a start. Starts are counted in `g_aufUp`, and the work of
 * shutting down falls to the stop that brings it back to 0. The tests start the library themselves
 * and judge the outcome by its global state and captured log lines. Settings are changed through
 * overrides that last for a scope, made before the start that reads them.
 */
#include "auf/lifecycle.hpp"

#include "auf/async_operation.hpp"
#include "auf/thread_pool.hpp"
#include "auf/timer.hpp"
#include "qel/config.hpp"
#include "tests/platform/files/folders.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::hasLineWith;
using testing::AllOf;
using testing::HasSubstr;

constexpr auto kNormal = auf::ThreadPoolPriority::kNormal;

// Gives a later stop something to clear away: an appender, a strand, timers and an operation. It
// needs a started library.
void useEverything() {
    const auto appender = auf::makeIntrusive<test::RecordingAppender>();
    auf::LogFactory::instance().addAppender(appender);
    const auto strand = auf::createStrand(auf::ThreadPoolPriority::kHigh);
    auf::Event fired;
    auf::createTimerWithTransport(strand, 1000, 0, auf::newCall([&] { fired.post(); }));
    // Nothing waits for this timer or keeps its handle, so a stop may find it still set.
    auf::createTimer(kNormal, 0, 1000, auf::newCall([] {}));
    // The first timer's call refers to the local `fired`, so the function can't return before that
    // call has posted.
    EXPECT_TRUE(fired.wait(test::kPatienceUs));
    EXPECT_TRUE(auf::internal::createCancelledOperation(strand, nullptr)->wait(test::kPatienceUs));
}

TEST(Lifecycle, OnlyTheFirstStartAndTheLastStopDoTheWork) {
    std::string hooks;
    // Each hook also checks when it runs: the first before shutdown is flagged, the second while
    // the global pool still exists. A call at the wrong time adds "?", and a repeated one adds its
    // word twice, so either spoils the expected "init stop ".
    auf::initHookInstall(
        [](void* trace) { *static_cast<std::string*>(trace) += auf::g_aufInitShutdown ? "?" : "init "; },
        &hooks);
    auf::stopHookInstall(
        [](void* trace) { *static_cast<std::string*>(trace) += auf::globalLockfreePool() ? "stop " : "?"; },
        &hooks);

    // A stop without a start must leave the count at 0, not take it below.
    auf::stop();
    EXPECT_EQ(auf::g_aufUp, 0);
    ASSERT_TRUE(auf::init() && auf::init(0));
    auf::stop();
    EXPECT_EQ(auf::g_aufUp, 1);
    EXPECT_TRUE(auf::ThreadRef::initial().supportsWait());
    auf::stop();
    EXPECT_EQ(hooks, "init stop ");
    EXPECT_FALSE(auf::g_aufUp || auf::globalLockfreePool() || auf::ThreadRef::initial().isGood());
    // The hooks hold a pointer to the local string, so they are removed before it goes away.
    auf::initHookInstall(nullptr, nullptr);
    auf::stopHookInstall(nullptr, nullptr);
}

TEST(Lifecycle, AFailedStartLeavesNothingBehind) {
    for (const unsigned sizeL2 : {8U, 27U}) {
        const test::Override impossible(auf::g_configGlobalLockfreeStackPoolSizeL2, sizeL2);
        EXPECT_FALSE(auf::init());
        EXPECT_FALSE(auf::g_aufUp || auf::g_aufInitShutdown);
        // This call fails when the platform layer is down, which shows that the failed start has
        // shut that down again.
        EXPECT_FALSE(qel::win::threadSetMmCharacteristics("Audio")) << "The platform is still running";
    }
    const test::LogCapture log;
    ASSERT_TRUE(auf::init());
    auf::stop();
    EXPECT_THAT(log.texts(), hasLineWith("No objects were leaked"));
}

TEST(Lifecycle, RepeatedStartsLeakNoThreadOrHandle) {
    test::expectCyclesLeaveNothing(10, [] {
        ASSERT_TRUE(auf::init());
        useEverything();
        auf::stop();
    });
}

TEST(Lifecycle, ThreadsMayStartAndStopAtOnce) {
    // The threads' starts and stops overlap, so a start may find the library down, up or just
    // being stopped by another thread.
    test::onThreads(4, [](int) {
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(auf::init());
            test::runOn(auf::globalThreadPoolTransport(kNormal), [] {});
            auf::stop();
        }
    });
    EXPECT_EQ(auf::g_aufUp, 0);
}

TEST(Lifecycle, StopWaitsForCallsAndObjects) {
    ASSERT_TRUE(auf::init());
    std::atomic<bool> finished = false;
    auf::post(auf::globalThreadPoolTransport(kNormal), [&] {
        // The call holds on until the stop is under way, then posts another call to a different
        // pool. The stop must therefore also wait for work that is posted while it waits.
        EXPECT_TRUE(test::eventually([] { return auf::g_aufInitShutdown.load(); }));
        qel::sleep(100'000);
        auf::post(auf::globalThreadPoolTransport(auf::ThreadPoolPriority::kLow), [&] { finished = true; });
    });
    auf::stop();
    EXPECT_TRUE(finished);

    const test::LogCapture log;
    const test::Override brief(auf::g_configMaxObjectWaitUs, 5000);
    const test::LeaksOnPurpose leaks;
    const auto leaked = auf::makeIntrusive<auf::Object>();
    // The log capture spans both rounds, so the order matters: with the check disabled no line
    // appears, and then exactly one. The other way round, the first round's line would be counted
    // again in the second.
    for (const bool disabled : {true, false}) {
        const test::Override check(auf::g_objectCheckDisabled, disabled);
        ASSERT_TRUE(auf::init());
        auf::stop();
        EXPECT_EQ(std::ranges::count(log.texts(), "Timeout waiting for objects! Stuff was leaked!"),
                  !disabled);
    }
}

TEST(Lifecycle, AHostThatExitsWithoutAStopKeepsItsLastLines) {
    const auto exitRunning = [] {
        auf::init();
        auf::LogFactory::instance().addAppender(auf::createStderrLogAppender());
        useEverything();
        for (int i = 0; i < 500; ++i) qel::trace(false, "line %d", i);
        qel::exit(5);
    };
    EXPECT_EXIT(exitRunning(), testing::ExitedWithCode(5), HasSubstr("line 499"));
}

TEST(Lifecycle, TheConfigurationStoreOverridesTheTunablesAtStart) {
    // The overrides set values that differ from the stored ones and put the old values back at the
    // end of the test.
    const test::Override maxThreads(auf::g_configThreadPoolMaxThreads, 50);
    const test::Override waitUs(auf::g_configMaxObjectWaitUs, 30'000'000);
    const test::Override strictPools(auf::g_configLockfreeStackPoolCheckAssertsForLeaks, 0);
    ASSERT_TRUE(auf::init());
    // The first run stores the settings and the second reads them at its start. The blank before
    // 1234567 is accepted, while the 2 is refused, so that setting stays 0.
    qel::configSetString("g_configThreadPoolMaxThreads", "7");
    qel::configSetString("g_configMaxObjectWaitUs", " 1234567");
    qel::configSetString("g_configLockfreeStackPoolCheckAssertsForLeaks", "2");  // not a flag
    auf::stop();

    const test::LogCapture log;
    ASSERT_TRUE(auf::init());
    EXPECT_EQ(auf::g_configThreadPoolMaxThreads, 7U);
    EXPECT_EQ(auf::g_configMaxObjectWaitUs, 1'234'567U);
    EXPECT_EQ(auf::g_configLockfreeStackPoolCheckAssertsForLeaks, 0U);
    auf::stop();
    EXPECT_THAT(log.texts(), testing::IsSupersetOf({"Setup: set auf::g_configThreadPoolMaxThreads = 7",
                                                    "Setup: set auf::g_configMaxObjectWaitUs = 1234567"}));
    // The stored settings would otherwise apply to every later start that reads this file.
    std::filesystem::remove(test::configFile());
}

TEST(Lifecycle, TheInformationBlockNamesSettingsAndComponents) {
    const test::LogCapture log;
    // The library is not started here, and the block must be logged all the same.
    auf::logInfo();
    EXPECT_THAT(log.texts(), testing::IsSupersetOf({"AUF (18.46) information:", "No networking installed",
                                                    "  auf: Vantrel AUF (safe)",
                                                    "  legacy: Legacy log component", "End of QEL info."}));
}

}  // namespace
