// A stack overflow, which the system under test hands to vectored handlers alone.
#include "platform/debug/exception_filter.hpp"
#include "platform/debug/guarded_call.hpp"
#include "tests/support/runtime.hpp"

// An access violation, also in the build that traps undefined behaviour.
[[gnu::noinline]] [[gnu::no_sanitize("undefined")]] void overflowTestFaultingFrame(void* /*argument*/) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

namespace {

using test::hasLineWith;
using testing::AllOf;

using ExceptionFilter = test::RuntimeTest;

int g_answer = 0;

// Has the filter take a real fault for an overflow, while the faulting frame is still there.
int asStackOverflow(unsigned /*code*/, EXCEPTION_POINTERS* exception) {
    g_answer = qel::priv::winSehLoggingExceptionFilter(EXCEPTION_STACK_OVERFLOW, exception);
    return EXCEPTION_EXECUTE_HANDLER;
}

TEST_F(ExceptionFilter, HasAStackOverflowLoggedOnAnotherThread) {
    const test::LogCapture log("qel");
    EXPECT_FALSE(qel::internal::guardedCall(overflowTestFaultingFrame, nullptr, asStackOverflow));
    EXPECT_EQ(g_answer, EXCEPTION_CONTINUE_SEARCH);

    // On a busy machine the first loading of symbols can outlast the filter's wait. The report goes on
    // without it.
    EXPECT_TRUE(test::eventually(
        [&] { return testing::Value(log.texts(), hasLineWith("!overflowTestFaultingFrame+0x")); }));
    unsigned reporter = 0;
    for (const auto& line : log.lines()) {
        if (line.text == "Registers dump:") reporter = line.metadata.threadId;
    }
    EXPECT_NE(reporter, 0U);
    EXPECT_NE(reporter, threadCurrentId());
    EXPECT_THAT(log.texts(), AllOf(hasLineWith("An exception occurred: EXCEPTION_STACK_OVERFLOW (C00000FD)"),
                                   hasLineWith("Stack dump:")));
}

}  // namespace
