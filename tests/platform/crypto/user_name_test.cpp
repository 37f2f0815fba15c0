#include <windows.h>

#include <cstring>

#include "qel/abort.hpp"
#include "qel/platform.hpp"
#include "qel/sysinfo.hpp"
#include "tests/support/runtime.hpp"

namespace {

// The name is made once per process, so each case runs in a child of its own.
[[noreturn]] void expectUserName(const wchar_t* user, const wchar_t* userName, const char* expected) {
    SetEnvironmentVariableW(L"USER", user);
    SetEnvironmentVariableW(L"USERNAME", userName);
    const bool early = qel::sysInfoUserName() == nullptr;  // before the platform runs
    qel::init();
    const char* const name = qel::sysInfoUserName();
    const bool right = expected ? name && std::strcmp(name, expected) == 0 : name == nullptr;
    const bool kept = qel::sysInfoUserName() == name;
    qel::stop();
    qel::exit(early && right && kept ? 0 : 1);
}

TEST(UserName, IsTheMd5OfUserOrElseUsername) {
    // MD5("alice"), MD5("bob") and MD5 of "Zoë" in UTF-8.
    EXPECT_EXIT(expectUserName(L"alice", L"bob", "6384e2b2184bcbf58eccf10ca7a6563c"),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expectUserName(L"", L"bob", "9f9d51bc70ef21ca5c14f307980a29d8"), testing::ExitedWithCode(0),
                "");
    EXPECT_EXIT(expectUserName(nullptr, L"Zo\u00eb", "fb44af73417cf03c023d098e7f07c114"),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expectUserName(nullptr, nullptr, nullptr), testing::ExitedWithCode(0), "");
}

}  // namespace
