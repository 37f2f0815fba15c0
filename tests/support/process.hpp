// What the system knows of the test's own process.
#pragma once

#include <cstddef>
#include <functional>

namespace test {

int threadCount();
int handleCount();

// Runs the cycle once, since the system keeps some of what it loads, and then `times` times more, and expects
// it to have left no handle and no thread but the calling one behind.
void expectCyclesLeaveNothing(int times, const std::function<void()>& cycle);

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
