// The native build's form of the test fixtures: the part of them that the tests built here use, without the
// DLL. Its include folder comes before the source tree's, so the tests include this in place of the real one.
//
// The library's log and the ending of a process are not available here. The cases that look at them run
// under Wine only, and fail loudly if they are ever run here.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qel/clock.hpp"
#include "qel/thread.hpp"
#include "tests/support/basics.hpp"
#include "tsan/stand_ins.hpp"

namespace test {

inline auto hasLineWith(const std::string& text) { return testing::Contains(testing::HasSubstr(text)); }

class LogCapture {
public:
    LogCapture() { ADD_FAILURE() << "The library's log exists only in the DLL; run this case under Wine."; }
    std::vector<std::string> texts() const { return {}; }
};

// Counts the system events that the creating thread rings meanwhile.
class SetEventCounter {
public:
    int count() const { return tsan::eventPostCount() - start_; }

private:
    int start_ = tsan::eventPostCount();
};

}  // namespace test

#define EXPECT_FATAL(statement, reason, message) \
    ADD_FAILURE() << "Ending the process is Windows's; run this case under Wine."
