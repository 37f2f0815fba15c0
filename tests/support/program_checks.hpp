// Checks that a program's support code adds around all of its tests. The main function knows nothing of the
// library, since it links into programs against the DLL as well as into those with the library's objects.
#pragma once

namespace test {

struct ProgramChecks {
    void (*beforeTests)() = nullptr;
    bool (*passedAfterTests)() = nullptr;  // false fails the program
};

// Filled in before main, by tests/support/runtime.hpp in the programs that include it.
extern ProgramChecks g_programChecks;

}  // namespace test
