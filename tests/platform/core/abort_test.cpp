/*
 * Covers how the library dies and what it reports on the way: the reason code, the message, the
 * log lines still queued and the backtrace. The fatal cases run as death tests, while the
 * non-fatal trace and the accepted versions are checked in the test process itself.
 */
#include "qel/abort.hpp"

#include "qel/sync.hpp"
#include "tests/support/runtime.hpp"

namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;

TEST(Abort, CarriesTheReasonInItsExceptionCode) {
    EXPECT_FATAL(qel::abort(), 0, "");
    // The outer parentheses make one macro argument of the two calls; the reason set first is the
    // one the abort carries.
    EXPECT_FATAL((qel::setAbortReason(qel::AbortReason(19)), qel_abort_with_stacktrace()), 19, "Backtrace:");
    EXPECT_FATAL(qelAssertFailure("p != 0", "a", 7), 0, "a:7: failed assertion 'p != 0'");
    EXPECT_FATAL(qel::traceFatal("gave up after %d", 3), 0, "gave up after 3");
    EXPECT_FATAL(qel::trace(true, "gave up"), 0, "gave up");
    void* none = nullptr;
    EXPECT_FATAL(qel::eventPost(none), 18, "Fatal error: ioEventSem == 0");
}

TEST(Abort, DeliversTheQueuedLinesFirst) {
    const auto die = [] {
        auf::init();
        auf::LogFactory::instance().addAppender(auf::createStderrLogAppender());
        for (int i = 0; i < 500; ++i) qel::trace(false, "line %d", i);
        qelAssertFailure("alive", "here", 1);
    };
    EXPECT_DEATH(die(), AllOf(HasSubstr("line 499"), HasSubstr("failed assertion 'alive'"),
                              HasSubstr("vantrel.dll!qel_v18::qel::abortWithStackTrace+0x"),
                              HasSubstr("Loaded Modules:")));
}

TEST(Abort, TraceReturnsUnlessItIsFatal) {
    const test::LogCapture log;
    qel::trace(false, "%s %d", "still", 1);
    EXPECT_THAT(log.texts(), ElementsAre("still 1"));
}

// Within major version 18, a minor up to 46 is accepted; a newer minor or another major, even a
// lower one, is fatal.
TEST(Version, OlderHostsAreServedAndOthersAreNot) {
    EXPECT_EQ(qel::priv::check_version(18, 46), 0);
    EXPECT_EQ(qel::priv::check_version(18, 0), 0);
    EXPECT_EQ((qel::priv::check_version<18, 22>()), 0);
    EXPECT_FATAL(qel::priv::check_version(18, 47), 0, "");
    EXPECT_FATAL(qel::priv::check_version(17, 10), 0, "");
}

}  // namespace
