// The main function of every test program.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/program_checks.hpp"

constinit test::ProgramChecks test::g_programChecks;

namespace {

// Under Wine's parameter checks of the heap (warn+heap), each allocation that splits a free block refills
// the rest of that block with a pattern. A process ending on the fatal path has dbghelp read the DWARF of
// every module, and that then takes minutes. So the processes that a program starts, the children of its
// death tests, which run only the statement that ends them, keep the checks for faults (err+heap) alone.
void startChildrenWithoutHeapParameterChecks() {
    wchar_t channels[256];
    const DWORD length = GetEnvironmentVariableW(L"WINEDEBUG", channels, std::size(channels));
    if (length == 0 || length >= std::size(channels)) return;
    std::wstring kept(channels, length);
    for (const std::wstring_view channel : {L",warn+heap", L"warn+heap,", L"warn+heap"}) {
        if (const auto at = kept.find(channel); at != std::wstring::npos) {
            kept.erase(at, channel.size());
            SetEnvironmentVariableW(L"WINEDEBUG", kept.c_str());
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    startChildrenWithoutHeapParameterChecks();
    if (test::g_programChecks.beforeTests) test::g_programChecks.beforeTests();
    if (RUN_ALL_TESTS() != 0) return EXIT_FAILURE;
    if (test::g_programChecks.passedAfterTests && !test::g_programChecks.passedAfterTests()) {
        return EXIT_FAILURE;
    }

    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    if (tests.successful_test_count() == 0 || tests.skipped_test_count() != 0) {
        std::puts("A test was skipped, or none ran.");
        return EXIT_FAILURE;
    }
    std::puts("Test program passed.");  // tools/run_test does not trust the exit code alone.
    return EXIT_SUCCESS;
}
