// The main function of every test program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/program_checks.hpp"

constinit test::ProgramChecks test::g_programChecks;

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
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
