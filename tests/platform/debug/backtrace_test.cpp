/*
 * Puts threads into known functions and checks that backtraces, stack dumps and register dumps
 * show them. The functions outside the namespace are the landmarks, kept as frames of their own by
 * noinline and, where a call could become a jump, by an empty asm after it. Tests that survive
 * read the lines that a LogCapture has collected, and switch the library's global flags with
 * Override objects. Tests that crash run in a child process and are judged by its exit code and
 * its standard error.
 */
#include "qel/backtrace.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "auf/thread_ref.hpp"
#include "qel/pii.hpp"
#include "qel/registers.hpp"
#include "qel/thread.hpp"
#include "tests/support/runtime.hpp"

// Outside any namespace, so that the symbol names of the backtraces are these names alone.
[[gnu::noinline]] void backtraceTestNamedFrame() {
    qel::logBackTraceInfo();
    asm volatile("");  // keeps the call from becoming a jump
}

// Another thread must hold the mutex, or this returns at once. While it waits, this frame lies
// below those of the lock on the stack.
[[gnu::noinline]] void backtraceTestBlockedInLock(std::mutex& mutex) {
    const std::lock_guard lock(mutex);
    asm volatile("");
}

// Posts `entered` from inside the body, so a test that has seen it knows that this frame is on the
// stack, where it stays until `release`. Without the asm the wait could become a jump and take the
// frame away.
[[gnu::noinline]] void backtraceTestWaitingInBody(auf::Event& entered, auf::Event& release) {
    entered.post();
    release.wait();
    asm volatile("");
}

// An access violation, also in the build that traps undefined behaviour.
[[gnu::noinline]] [[gnu::no_sanitize("undefined")]] void backtraceTestCrashingEntry(void* /*argument*/) {
    // The outer volatile makes the compiler load the pointer instead of knowing that it is null,
    // and the inner one makes it keep the store. The fault is thus a real one at run time.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

[[gnu::noinline]] void backtraceTestStackDumpEntry(void* /*argument*/) { qel::logStack(); }

namespace {

using test::hasLineWith;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

using Backtrace = test::RuntimeTest;

// Comes back only after the join, so the entry has run to its end when a test looks at the log.
void runOnLibraryThread(qel::ThreadEntry entry) {
    qel::WinThread* const thread = qel::threadCreate("test", entry, true);
    threadStart(thread, nullptr);
    qel::threadJoin(thread);
}

// Calls itself until depth is 0 and captures there, so a depth of 80 puts 81 frames of this
// function on the stack. The asm keeps the recursion from being turned into a loop, which would
// leave a single frame.
[[gnu::noinline]] unsigned captureAtDepth(int depth, void** frames, unsigned max, unsigned skip) {
    const unsigned count = depth == 0 ? qel::captureBackTraceInfo(frames, max, skip)
                                      : captureAtDepth(depth - 1, frames, max, skip);
    asm volatile("");
    return count;
}

TEST(CaptureBackTraceInfo, StaysWithinTheFramesThatTheSystemLooksAt) {
    constexpr int kDeeperThanTheSystemLooks = 80;
    struct Case {
        unsigned max;
        unsigned skip;
        unsigned count;
    };
    // The system looks at 62 frames, and the skipped ones count among them: skipping 60 leaves 2
    // of the 10 asked for. Skipping 63 must give 0 as well, and not the huge number that an
    // unsigned 62 - 63 would be.
    for (const Case& c :
         {Case{10, 0, 10}, Case{100, 0, 62}, Case{10, 60, 2}, Case{10, 62, 0}, Case{10, 63, 0}}) {
        void* frames[100] = {};
        EXPECT_EQ(captureAtDepth(kDeeperThanTheSystemLooks, frames, c.max, c.skip), c.count)
            << "max " << c.max << ", skip " << c.skip;
    }
    void* frames[2];
    const test::Override off(qel::win::g_logStackInfoDbgHelpEnabled, false);
    EXPECT_EQ(qel::captureBackTraceInfo(frames, 2, 0), 0U);
}

TEST_F(Backtrace, NamesOurFunctionsAndTheirModules) {
    const test::LogCapture log("qel");
    backtraceTestNamedFrame();
    // The very start of a function, hence the offset +0x0 expected below. The frame from the walk
    // is a return address somewhere inside its function, so there the match stops at +0x.
    void* ours[] = {reinterpret_cast<void*>(qel::logStack)};
    qel::logBackTraceInfo(ours, 1);
    const std::vector<std::string> lines = log.texts();
    EXPECT_THAT(lines, AllOf(Contains("Backtrace:"), Contains("Frm#\tAddress\tSymbName"),
                             hasLineWith("_test.exe!backtraceTestNamedFrame+0x"),
                             hasLineWith("\tvantrel.dll!qel_v18::qel::logStack+0x0"),
                             Contains("Loaded Modules:"), Contains(StartsWith("vantrel.dll\t"))));

    char name[64];
    EXPECT_TRUE(qel::priv::symbolFromAddress(reinterpret_cast<const void*>(backtraceTestNamedFrame), name,
                                             sizeof name));
    EXPECT_STREQ(name, "backtraceTestNamedFrame");
    // The size includes the terminator, so 5 leaves room for four letters. A name cut short still
    // counts as found.
    EXPECT_TRUE(
        qel::priv::symbolFromAddress(reinterpret_cast<const void*>(backtraceTestNamedFrame), name, 5));
    EXPECT_STREQ(name, "back");
}

TEST_F(Backtrace, OfAnotherThreadThatIsBlockedInALock) {
    std::mutex mutex;
    std::unique_lock held(mutex);
    // Stays 0 until the thread has started. It is set before the thread goes for the mutex, so it
    // does not show yet that the thread is blocked.
    std::atomic<unsigned> id = 0;
    std::thread blocked([&] {
        id = threadCurrentId();
        backtraceTestBlockedInLock(mutex);
    });
    // Looks for the function by name in a fresh capture of the other thread, which is the way to
    // learn that it has got as far as the lock.
    const auto isInTheLock = [&] {
        void* frames[qel::kBackTraceDepth];
        const unsigned count = qel::captureBackTraceInfoForThread(id, frames, qel::kBackTraceDepth);
        char name[64];
        for (unsigned i = 0; i < count; ++i) {
            if (qel::priv::symbolFromAddress(frames[i], name, sizeof name) &&
                std::string(name) == "backtraceTestBlockedInLock") {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(test::eventually([&] { return id != 0 && isInTheLock(); }));
    {
        // The thread is still blocked in the same place, so the flag alone makes the difference.
        const test::Override off(qel::g_logStackInfoOtherThreadsEnabled, false);
        EXPECT_FALSE(isInTheLock());
    }

    const test::LogCapture log("qel");
    qel::logBackTraceInfoForThread(id);
    // Only after the backtrace has been logged, which needs the thread in the lock, and before the
    // join, which would otherwise wait forever.
    held.unlock();
    blocked.join();
    EXPECT_THAT(log.texts(), hasLineWith("_test.exe!backtraceTestBlockedInLock+0x"));

    void* frames[qel::kBackTraceDepth];
    // The thread has ended, so there is nothing to walk: no frames, and a line in the log that
    // says so.
    EXPECT_EQ(qel::captureBackTraceInfoForThread(id, frames, qel::kBackTraceDepth), 0U);
    EXPECT_THAT(
        log.texts(),
        hasLineWith("Invalid thread handle for backtrace, probably because the thread has terminated ("));
}

TEST_F(Backtrace, OfALogicalThreadThatCannotBeJoinedInTime) {
    auf::Event entered;
    auf::Event release;
    auf::ThreadRef thread("backtrace test");
    thread.start([&] { backtraceTestWaitingInBody(entered, release); });
    ASSERT_TRUE(entered.wait(test::kPatienceUs));
    const test::LogCapture log;
    // Cannot succeed, as `release` is posted only afterwards. Running out of time is what logs the
    // backtrace of the thread.
    EXPECT_FALSE(thread.join(1000));
    release.post();
    EXPECT_TRUE(thread.join());
    EXPECT_THAT(log.texts(), AllOf(hasLineWith("could not be joined within the given time of 1000 us"),
                                   hasLineWith("!backtraceTestWaitingInBody+0x")));
}

TEST_F(Backtrace, StackDumpEndsAtTheOutermostFrameOfALibraryThread) {
    const test::Override shown(qel::g_anonymizationEnabled, 0);
    const test::LogCapture log("qel");
    runOnLibraryThread(backtraceTestStackDumpEntry);
    // The words of all rows, which the marker may straddle.
    std::string words;
    unsigned dumpingThread = 0;
    for (const auto& [metadata, key, text, delivering] : log.lines()) {
        // Other threads may log between the rows, so only lines of the dumping thread count. The
        // header is looked for after this test, which keeps it out of the words.
        if (dumpingThread != 0 && metadata.threadId == dumpingThread) {
            // Drops what stands before the colon. In a line without one, npos + 1 wraps to 0 and
            // the whole text is kept.
            words += text.substr(text.find(':') + 1);
        }
        if (text == "Stack dump:") dumpingThread = metadata.threadId;
    }
    ASSERT_NE(dumpingThread, 0U);
    // The marker stands there twice and ends the dump. A third one, or anything after it, would
    // mean that the dump had gone too far.
    EXPECT_THAT(words, EndsWith(" 00001e1b 00001e1b"));
    EXPECT_THAT(words, Not(HasSubstr("00001e1b 00001e1b 00001e1b")));
}

// As when the library was started under a debugger.
TEST_F(Backtrace, NothingIsTakenWhileStackLoggingIsOff) {
    const test::Override off(qel::g_logStackInfoEnabled, false);
    const test::LogCapture log("qel");
    void* frames[qel::kBackTraceDepth];
    EXPECT_EQ(qel::captureBackTraceInfo(frames, qel::kBackTraceDepth, 0), 0U);
    // The capture has given nothing, so an address is put in by hand to show that frames from a
    // caller are not logged either.
    frames[0] = reinterpret_cast<void*>(qel::logStack);
    qel::logBackTraceInfo(frames, 1);
    qel::logBackTraceInfo();
    qel::logStack();
    EXPECT_THAT(log.texts(), AllOf(Not(Contains("Backtrace:")), Not(Contains("Stack dump:"))));
}

TEST_F(Backtrace, RegistersAreLoggedByName) {
    const test::LogCapture log("qel");
    qelLogRegisters();
    RegisterSnapshot registers = {};
#if defined(_WIN64)
    // More than 32 bits, so a value cut to half its width would show in the line and in the
    // result.
    const std::uintptr_t stackPointer = registers.rsp = 0x123456789A;
    const char* const stackPointerLine = "[reg] rsp    000000123456789a";
#else
    const std::uintptr_t stackPointer = registers.esp = 0x1234;
    const char* const stackPointerLine = "[reg] esp    00001234";
#endif
    EXPECT_EQ(qelPrintRegisters(&registers), stackPointer);
    const std::vector<std::string> lines = log.texts();
    // One dump of the live registers and one of the snapshot.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Registers dump:"), 2);
    EXPECT_THAT(lines, hasLineWith(stackPointerLine));
}

// Runs `how` in a child whose log goes to standard error as soon as a line is made.
void dieLogging(void (*how)()) {
    // Has to come first, as `how` is not meant to return. If it did, the EXPECT_EXIT around it
    // would fail.
    test::prepareToCrash();
    how();
}

TEST(CrashOnALibraryThread, LogsRegistersStackAndBacktrace) {
#if defined(_WIN64)
    const char* const instructionPointer = "[reg] rip    ";
#else
    const char* const instructionPointer = "[reg] eip    ";
#endif
    // The process ends with the exception's own code, C0000005, which is negative as an int.
    EXPECT_EXIT(dieLogging([] { runOnLibraryThread(backtraceTestCrashingEntry); }),
                testing::ExitedWithCode(static_cast<int>(EXCEPTION_ACCESS_VIOLATION)),
                AllOf(HasSubstr("An exception occurred: EXCEPTION_ACCESS_VIOLATION (C0000005)"),
                      HasSubstr("Registers dump:"), HasSubstr(instructionPointer), HasSubstr("Stack dump:"),
                      HasSubstr("Backtrace:"), HasSubstr("_test.exe!backtraceTestCrashingEntry+0x")));
    // A breakpoint ends the process with its code too, but without a report.
    EXPECT_EXIT(dieLogging([] { runOnLibraryThread([](void*) { DebugBreak(); }); }),
                testing::ExitedWithCode(static_cast<int>(EXCEPTION_BREAKPOINT)),
                AllOf(Not(HasSubstr("An exception occurred")), Not(HasSubstr("Registers dump:"))));
}

// Crashes when it is given the first line of a register dump.
class CrashingAppender : public test::RecordingAppender {
public:
    void ILogAppender_log(const auf::LogLineMetaData& line, unsigned key, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& context) override {
        // Faults on the thread that is writing the report, so the second exception comes while the
        // first is still being logged.
        if (std::string_view(format).starts_with("Registers dump:")) backtraceTestCrashingEntry(nullptr);
        RecordingAppender::ILogAppender_log(line, key, format, args, context);
    }
};

TEST(CrashOnALibraryThread, ThatRecursWhileItIsLoggedEndsTheProcess) {
    const auto occurrences = [](const std::string& output) {
        int count = 0;
        for (std::size_t at = output.find("An exception occurred"); at != std::string::npos;
             at = output.find("An exception occurred", at + 1)) {
            ++count;
        }
        return count;
    };
    // One report and no more: the fault inside the appender must end the process instead of
    // starting another report, which would reach the appender again.
    EXPECT_EXIT(dieLogging([] {
                    auf::LogFactory::instance().addAppender(auf::makeIntrusive<CrashingAppender>(),
                                                            auf::kLogInstallLockFree);
                    runOnLibraryThread(backtraceTestCrashingEntry);
                }),
                testing::ExitedWithCode(static_cast<int>(EXCEPTION_ACCESS_VIOLATION)),
                testing::ResultOf(occurrences, 1));
}

}  // namespace
