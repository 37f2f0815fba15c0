/*
 * Follows threads from creation through start and join to cleanup, and checks what a crash does
 * inside and outside them. Threads are created waiting, so settings can be made before threadStart
 * hands over the argument. Crashes that end the process are run in death tests, which give each
 * its own child process and compare exit code and error output.
 */
#include "qel/thread.hpp"

#include <windows.h>

#include <cstdio>

#include "tests/support/runtime.hpp"

namespace {

using test::hasLineWith;
using testing::AllOf;
using testing::HasSubstr;

using Thread = test::RuntimeTest;

// An access violation, also in the build that traps undefined behaviour.
[[gnu::no_sanitize("undefined")]] void crash(void* /*argument*/) {
    // The pointer itself is volatile, so the compiler can't assume that it is still null and drop
    // the write below.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

void runToItsEnd(qel::ThreadEntry entry, void* argument) {
    qel::WinThread* const thread = qel::threadCreate("test", entry, true);
    threadStart(thread, argument);
    qel::threadJoin(thread);
}

TEST_F(Thread, WaitsToBeStartedWithItsArgumentAndPriority) {
    // Static, because the callback is a lambda without captures and can't reach a local variable.
    static auf::Event created;
    const test::Override callback(qel::g_win32ThreadCreationCallback, [] { created.post(); });
    struct Seen {
        unsigned id = 0;
        int priority = 0;
    } seen;
    qel::WinThread* const thread = qel::threadCreate(
        "test",
        [](void* out) {
            *static_cast<Seen*>(out) = {threadCurrentId(), GetThreadPriority(GetCurrentThread())};
        },
        true);
    // The callback has run although threadStart has not been called, so the thread exists and is
    // waiting. The priority chosen next must reach a thread that is already there.
    ASSERT_TRUE(created.wait(test::kPatienceUs));

    qel::win::threadSelectPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
    const unsigned id = threadStart(thread, &seen);
    qel::threadJoin(thread);
    // seen lives on this stack and is written by the thread, so it may be read only after the
    // join.
    EXPECT_EQ(seen.id, id);
    EXPECT_EQ(seen.priority, THREAD_PRIORITY_BELOW_NORMAL);
}

TEST_F(Thread, OneThatIsNotJoinableCleansUpAfterItself) {
    auf::Semaphore ran;
    // Counted after ran was made, so whatever handle the semaphore holds is part of the baseline.
    const int handles = test::handleCount();
    for (int i = 0; i < 10; ++i) {
        threadStart(
            threadCreate("test", [](void* semaphore) { static_cast<auf::Semaphore*>(semaphore)->post(); }),
            &ran);
        ASSERT_TRUE(ran.wait(test::kPatienceUs));
    }
    // The post comes from within the body, before the thread has ended and cleaned up. The counts
    // are therefore polled instead of being read once.
    EXPECT_TRUE(test::eventually([&] { return test::handleCount() == handles && test::threadCount() == 1; }));
}

TEST_F(Thread, ACrashCanBeConfinedToItsThread) {
    const test::Override confine(qel::priv::g_dontTerminateOnThreadException, true);
    const test::LogCapture log("qel");
    runToItsEnd(crash, nullptr);
    EXPECT_THAT(log.texts(),
                AllOf(hasLineWith("An exception occurred: EXCEPTION_ACCESS_VIOLATION (C0000005)"),
                      hasLineWith("Ignored exception and continuing")));
}

TEST(Crash, IsLoggedAndPassedOnToTheHostsFilter) {
    const auto die = [](void (*how)()) {
        test::prepareToCrash();
        how();
    };
    // The process ends with the exception code as its exit code; the cast turns 0xC0000005 into
    // the negative int that the matcher compares.
    const auto violation = testing::ExitedWithCode(static_cast<int>(EXCEPTION_ACCESS_VIOLATION));
    const auto logged = AllOf(HasSubstr("EXCEPTION_ACCESS_VIOLATION"), HasSubstr("passing the exception on"));
    EXPECT_EXIT(die([] { runToItsEnd(crash, nullptr); }), violation, logged);
    EXPECT_EXIT(die([] { crash(nullptr); }), violation, logged);
    // An exception with this code is not logged, but it still ends the process with its own code.
    EXPECT_EXIT(die([] { RaiseException(0xE0001234, 0, 0, nullptr); }),
                testing::ExitedWithCode(static_cast<int>(0xE0001234)),
                testing::Not(HasSubstr("An exception occurred")));
}

}  // namespace
