// What the system knows of the test's own process.
#pragma once

#include <cstddef>

namespace test {

int threadCount();
int handleCount();

// From now on an unhandled exception ends the process with its own code, and without a dialog.
void exitWithExceptionCodes();

// Counts the calls of SetEvent that vantrel.dll makes on the creating thread, for as long as it exists.
class SetEventCounter {
public:
    SetEventCounter();
    ~SetEventCounter();
    SetEventCounter(const SetEventCounter&) = delete;
    SetEventCounter& operator=(const SetEventCounter&) = delete;

    int count() const;
};

}  // namespace test
