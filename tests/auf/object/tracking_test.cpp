/*
 * Checks how the library tracks live objects and calls, and what it logs about them when it stops.
 * A typical test captures the log, starts the library, leaks a widget or a call, stops the library
 * and matches the lines that came out. Overrides set the switches and the longest wait for one
 * scope, so they have to be in place before the start or stop they are meant to affect. Other
 * tests follow an object's id through its creation and destruction, race the listing against
 * destructors, and intercept the failure that a leak causes.
 */
#include <gtest/gtest-spi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "auf/call.hpp"
#include "auf/lockfree_pool.hpp"
#include "auf/log/legacy.hpp"
#include "auf/object.hpp"
#include "tests/support/runtime.hpp"

// Outside any namespace, so that the names in the log are these alone.
struct TrackingTestWidget : auf::Object {};

// Must keep a stack frame of its own, because a test looks for this function's name in the logged
// backtrace. Inlining it, or ending it in a jump to the creating call, would remove the frame.
[[gnu::noinline]] auf::IntrusivePtr<TrackingTestWidget> trackingTestCreateWidget() {
    auto widget = auf::makeIntrusive<TrackingTestWidget>();
    asm volatile("");  // keeps the call from becoming a jump
    return widget;
}

namespace {

using test::hasLineWith;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr const char* kAwaiting = "Awaiting all Objects to be removed... ";
constexpr const char* kDone = "done. No objects were leaked";
constexpr const char* kTimeout = "Timeout waiting for objects! Stuff was leaked!";

// Lets the runtime's trace lines through until the end of the scope.
class TraceLevel {
public:
    // `component_` is declared before `previous_` and so is initialized first; swapping the two
    // members would read the level through an unset pointer.
    TraceLevel() : previous_(component_->level()) { component_->setLevel(auf::LL_Trace); }
    ~TraceLevel() { component_->setLevel(previous_); }
    TraceLevel(const TraceLevel&) = delete;
    TraceLevel& operator=(const TraceLevel&) = delete;

private:
    auf::LogComponent* const component_ = auf::LogFactory::instance().component("auf");
    const auf::LogLevel previous_;
};

// Gives the lines from the first one equal to `first` up to the end, or none if it never occurs.
// Callers must therefore expect something of the result, since a check that lines are absent would
// pass on an empty one.
std::vector<std::string> linesFrom(const std::vector<std::string>& lines, const std::string& first) {
    const auto from = std::ranges::find(lines, first);
    return {from, lines.end()};
}

// A call that nothing runs, left alive as a posted one would be.
auf::Call* leakCall() {
    const auto body = [] {};
    // The caller owns the call and has to delete it after the stop that should report it.
    return new auf::internal::Closure<auf::internal::CountedCall, decltype(body)>(body);
}

// What stays alive over a stop, in the tests that leak on purpose.
class Tracking : public testing::Test {
protected:
    const test::LeaksOnPurpose leaks_;
    // Long enough for the stop to wait and time out, at 20 ms, without slowing the tests that
    // leak.
    const test::Override<unsigned> briefWait_{auf::g_configMaxObjectWaitUs, 20'000};
};

TEST(TrackingWait, EndsAtOnceWhenNothingIsLeft) {
    // With an endless wait, a stop that misses the removal of the last object hangs instead of
    // passing late.
    const test::Override patient(auf::g_configMaxObjectWaitUs, auf::kWaitForever);
    const test::LogCapture log("auf");
    ASSERT_TRUE(auf::init());
    auf::stop();
    const std::vector<std::string> lines = log.texts();
    EXPECT_THAT(linesFrom(lines, kAwaiting),
                AllOf(Contains(kDone), Not(Contains(kTimeout)), Not(Contains("Outstanding objects:"))));
}

TEST_F(Tracking, ListsWhatWasLeftByNameAndTimesOut) {
    const test::LogCapture log("auf");
    ASSERT_TRUE(auf::init());
    const auto widget = trackingTestCreateWidget();
    auf::SimpleLogLinePrefix prefix("widgets");
    widget->setLoggingPrefix(&prefix);
    // Makes the count 2, which the listing must show as `Rc:  2`.
    const auto alsoHeld = widget;  // NOLINT(performance-unnecessary-copy-initialization): a second reference
    auf::Call* const call = leakCall();
    auf::stop();
    // Deleted only after the stop, so that the call is still outstanding when the listing is made.
    delete call;

    // Starts at the timeout line, so the listing has to follow it in the log to be found.
    const std::vector<std::string> lines = linesFrom(log.texts(), kTimeout);
    ASSERT_THAT(lines, Not(ElementsAre()));
    const auto widgetLine = AllOf(StartsWith("ObjectID "), HasSubstr("(Rc:  2, Pfx: widgets, Sym: "),
                                  HasSubstr("TrackingTestWidget"));
    EXPECT_THAT(lines, AllOf(Contains("Outstanding objects:"), Contains(widgetLine),
                             Contains("Outstanding calls:"), Contains(StartsWith("Call ID "))))
        << testing::PrintToString(lines);
}

TEST_F(Tracking, AnObjectFromBeforeTheSwitchesAreOnIsIgnored) {
    auf::IntrusivePtr<auf::Object> early;
    {
        const test::Override off(auf::g_logObjectLeaks, false);
        const test::Override unchecked(auf::g_objectCheckDisabled, true);
        ASSERT_TRUE(auf::init());
        // Created while tracking is off, so it gets no id of its own and appears as `ObjectID 0`
        // when it is destroyed later.
        early = auf::makeIntrusive<auf::Object>();
        auf::stop();
    }
    const test::Override ids(auf::g_logObjectIds, true);
    const TraceLevel trace;
    const test::LogCapture log("auf");
    ASSERT_TRUE(auf::init());
    // Taken before the reset, which clears the pointer that the expected line has to print.
    const void* const address = early.get();
    // Destroyed in a run with tracking on, which must cope with an object it never recorded: the
    // stop still ends with nothing leaked.
    early.reset();
    auf::stop();
    const std::vector<std::string> lines = log.texts();
    char destructing[64];
    std::snprintf(destructing, sizeof destructing, "ObjectID 0 (%p) destructing.", address);
    EXPECT_THAT(lines, AllOf(Contains(destructing), Contains(kDone)));
}

TEST_F(Tracking, WithTheCheckDisabledTheStopListsButDoesNotWait) {
    const test::Override unchecked(auf::g_objectCheckDisabled, true);
    const test::LogCapture log("auf");
    ASSERT_TRUE(auf::init());
    const auto widget = trackingTestCreateWidget();
    auf::stop();
    // The widget is listed, but none of the lines belonging to the wait may appear: neither its
    // start, nor its timeout, nor its success.
    EXPECT_THAT(log.texts(),
                AllOf(Contains("Outstanding objects:"), Contains(HasSubstr("TrackingTestWidget")),
                      Not(Contains(kAwaiting)), Not(Contains(kTimeout)), Not(Contains(kDone))));
}

TEST_F(Tracking, OnlyTheLastOfNestedStopsWaits) {
    const test::LogCapture log("auf");
    // Two starts need two stops. The first stop leaves the library running and must not wait for
    // the widget.
    ASSERT_TRUE(auf::init() && auf::init());
    const auto widget = trackingTestCreateWidget();
    auf::stop();
    EXPECT_THAT(log.texts(), Not(Contains(kAwaiting)));
    auf::stop();
    EXPECT_THAT(log.texts(), Contains(kTimeout));
}

TEST_F(Tracking, AFailedStartLeavesTheNextStopWaiting) {
    {
        const test::Override impossible(auf::g_configGlobalLockfreeStackPoolSizeL2, 8U);
        // A start that fails must not count as one. If it did, the single stop below would be
        // taken for a nested one and would never wait.
        ASSERT_FALSE(auf::init());
    }
    const test::LogCapture log("auf");
    ASSERT_TRUE(auf::init());
    const auto widget = trackingTestCreateWidget();
    auf::stop();
    EXPECT_THAT(log.texts(), Contains(kTimeout));
}

TEST(TrackingIds, LogEachCreationWithABacktraceAndEachDestruction) {
    const test::Override ids(auf::g_logObjectIds, true);
    const TraceLevel trace;
    const test::LogCapture log;
    ASSERT_TRUE(auf::init());
    auto widget = trackingTestCreateWidget();
    // Still the widget's id, as nothing else has been created since. Another object made between
    // these two lines would break the expected texts.
    const unsigned id = auf::g_nextObjectId;
    const void* const address = widget.get();
    widget.reset();
    auf::stop();

    char created[64];
    char destructing[64];
    std::snprintf(created, sizeof created, "Object ID %u (%p) created from:", id, address);
    std::snprintf(destructing, sizeof destructing, "ObjectID %u (%p) destructing.", id, address);
    // Cuts off what was logged before the widget's creation, so the backtrace and the destruction
    // that match come after it.
    const std::vector<std::string> lines = linesFrom(log.texts(), created);
    ASSERT_THAT(lines, Not(ElementsAre()));
    EXPECT_THAT(lines, AllOf(Contains("Backtrace:"), hasLineWith("!trackingTestCreateWidget+0x"),
                             Contains(destructing)));
}

// Its prefix goes with it, and reading that after its destructor has begun is a fault.
class Fragile final : public auf::Object, auf::ILogLinePrefix {
public:
    // The object is its own prefix, so a listing that prints it calls back into `generateCore`.
    Fragile() { setLoggingPrefix(this); }
    ~Fragile() override {
        // Cleared first, and followed by a yield, to widen the window in which a listing on
        // another thread could still reach the dying object.
        alive_ = false;
        std::this_thread::yield();
    }
    const char* generateCore() override {
        if (!alive_) ADD_FAILURE() << "A dying object was read";
        return "fragile";
    }

private:
    std::atomic<bool> alive_ = true;
};

TEST(TrackingListing, NeverReadsAnObjectThatIsBeingDestroyed) {
    // The stop has to wait for the releases rather than time out, as they begin only after it has.
    const test::Override patient(auf::g_configMaxObjectWaitUs, test::kPatienceUs);
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(auf::init());
        std::vector<auf::IntrusivePtr<Fragile>> objects[2];
        for (int i = 0; i < 300; ++i) {
            const auto object = auf::makeIntrusive<Fragile>();
            // Each object ends up with one reference per list, since the local one goes at the end
            // of the iteration. Two threads then compete for the last release.
            for (auto& list : objects) list.push_back(object);
        }
        // Joined at the end of the round, before the lists are destroyed and before the next round
        // starts the library again.
        std::jthread stopping([] { auf::stop(); });
        test::onThreads(2, [&](int thread) {
            while (!auf::g_aufInitShutdown) std::this_thread::yield();
            // Each object goes on whichever thread lets go of it last, the listing's included.
            for (auto& object : objects[thread]) object.reset();
        });
    }
}

TEST(TrackingCheck, FailsATestThatLeaks) {
    const test::Override briefWait(auf::g_configMaxObjectWaitUs, 20'000);
    const test::Override unchecked(auf::g_objectCheckDisabled, false);  // the check sets it
    ASSERT_TRUE(auf::init());
    const auto widget = trackingTestCreateWidget();
    testing::TestPartResultArray failures;
    {
        // Catches failures from whichever thread reports them. The inner scope ends the
        // interception, so the expectations below count for this test again.
        const testing::ScopedFakeTestPartResultReporter intercept(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
        auf::stop();
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_THAT(
        failures.GetTestPartResult(0).message(),
        AllOf(HasSubstr("still alive"), HasSubstr("Outstanding objects:"), HasSubstr("TrackingTestWidget")));
}

}  // namespace
