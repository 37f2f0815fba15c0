/*
 * Checks which system facilities the library picks for a Windows version, and that starting and
 * stopping it leaves no trace in the process. The version tests run reportAndExit() in a child
 * process under a pretended version and match what it logs to stderr. The last test works in the
 * test process itself.
 */
#include <windows.h>
#include <winsock2.h>

#include "auf/timer.hpp"
#include "qel/sysinfo.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/windows_version.hpp"

namespace {

using test::hasLineWith;
using testing::AllOf;
using testing::HasSubstr;

[[noreturn]] void reportAndExit() {
    // Added before auf::init(), so that lines logged during startup reach stderr too.
    auf::LogFactory::instance().addAppender(auf::createStderrLogAppender());
    auf::init();
    qel::WinMutex mutex;
    qel::mutexCreate(mutex, false, "");
    qel::trace(false, mutex.isCriticalSection ? "critical section" : "slim lock");

    auf::Event fired;
    auf::createTimer(auf::ThreadPoolPriority::kNormal, 5000, 0, auf::newCall([&] { fired.post(); }));
    // The system details are logged only once the timer has fired within the tests' patience.
    if (fired.wait(test::kPatienceUs)) qel::sysInfoLogDetails();
    auf::stop();
    qel::exit(0);
}

TEST(Platform, RunsOnXpWithItsFallbacks) {
    const test::PretendWindowsVersion xp(L"winxp64");
    EXPECT_EXIT(reportAndExit(), testing::ExitedWithCode(0),
                AllOf(HasSubstr("Windows XP "), HasSubstr("critical section"),
                      HasSubstr("using timeGetTime() to cross-check")));
}

TEST(Platform, UsesSlimLocksOnWindows10) {
    const test::PretendWindowsVersion ten(L"win10");
    EXPECT_EXIT(
        reportAndExit(), testing::ExitedWithCode(0),
        AllOf(HasSubstr("Windows 10.0 "), HasSubstr("slim lock"), testing::Not(HasSubstr("cross-check"))));
}

TEST(Platform, StartsWinsockAndLeavesTheProcessAsItFoundIt) {
    // Creating a socket fails while Winsock is not started, which makes it a probe for that state.
    const auto hasWinsock = [] {
        const SOCKET probe = socket(AF_INET, SOCK_DGRAM, 0);
        return probe != INVALID_SOCKET && closesocket(probe) == 0;
    };
    // Setting a filter returns the previous one, so the current filter is read by replacing it
    // briefly and putting it back.
    const LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(before);

    qel::init();
    EXPECT_TRUE(hasWinsock());
    qel::stop();
    // Winsock counts its startups, so this holds only if nothing else in the process keeps it
    // started.
    EXPECT_FALSE(hasWinsock());
    EXPECT_EQ(SetUnhandledExceptionFilter(before), before);
}

}  // namespace
