#include <windows.h>
#include <winsock2.h>

#include <filesystem>

#include "auf/timer.hpp"
#include "qel/sysinfo.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::hasLineWith;
using testing::AllOf;
using testing::HasSubstr;

// Has the processes that this program starts believe that they run on another Windows.
class PretendWindows {
public:
    explicit PretendWindows(const std::wstring& version) {
        wchar_t program[MAX_PATH];
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        key_ += std::filesystem::path(program).filename().wstring();
        RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), L"Version", REG_SZ, version.c_str(),
                        2 * static_cast<DWORD>(version.size()) + 2);
    }
    ~PretendWindows() { RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str()); }

private:
    std::wstring key_ = L"Software\\Wine\\AppDefaults\\";
};

[[noreturn]] void reportAndExit() {
    auf::LogFactory::instance().addAppender(auf::createStderrLogAppender());
    auf::init();
    qel::WinMutex mutex;
    qel::mutexCreate(mutex, false, "");
    qel::trace(false, mutex.isCriticalSection ? "critical section" : "slim lock");

    auf::Event fired;
    auf::createTimer(auf::ThreadPoolPriority::kNormal, 5000, 0, auf::newCall([&] { fired.post(); }));
    if (fired.wait(test::kPatienceUs)) qel::sysInfoLogDetails();
    auf::stop();
    qel::exit(0);
}

TEST(Platform, RunsOnXpWithItsFallbacks) {
    const PretendWindows xp(L"winxp64");
    EXPECT_EXIT(reportAndExit(), testing::ExitedWithCode(0),
                AllOf(HasSubstr("Windows XP "), HasSubstr("critical section"),
                      HasSubstr("using timeGetTime() to cross-check")));
}

TEST(Platform, UsesSlimLocksOnWindows10) {
    const PretendWindows ten(L"win10");
    EXPECT_EXIT(
        reportAndExit(), testing::ExitedWithCode(0),
        AllOf(HasSubstr("Windows 10.0 "), HasSubstr("slim lock"), testing::Not(HasSubstr("cross-check"))));
}

TEST(Platform, StartsWinsockAndLeavesTheProcessAsItFoundIt) {
    const auto hasWinsock = [] {
        const SOCKET probe = socket(AF_INET, SOCK_DGRAM, 0);
        return probe != INVALID_SOCKET && closesocket(probe) == 0;
    };
    const LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(before);

    qel::init();
    EXPECT_TRUE(hasWinsock());
    qel::stop();
    EXPECT_FALSE(hasWinsock());
    EXPECT_EQ(SetUnhandledExceptionFilter(before), before);
}

}  // namespace
