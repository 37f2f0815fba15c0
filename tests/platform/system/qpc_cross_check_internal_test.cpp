/*
 * Feeds one cross-check a series of paired counter and millisecond readings, and compares the
 * ticks and the jump flag it returns. The steps share its state, so their order matters.
 */
#include <gtest/gtest.h>

#include "platform/system/qpc_cross_check.hpp"

namespace {

TEST(QpcCrossCheck, FollowsTheCounterUntilItMisbehaves) {
    // 1000 ticks to the millisecond. The millisecond clock is about to wrap.
    constexpr std::uint64_t kBase = 5'000'000;
    // Sixteen below the wrap: step value 10 is still before it, while 100 gives a clock reading of
    // 84.
    constexpr std::uint32_t kMsBase = 0xFFFFFFF0;
    qel::internal::QpcCrossCheck check(1'000'000, kBase, kMsBase);

    // When the counter jumps, the millisecond clock supplies the advance: from 101 to 111 ms adds
    // 10,000 ticks, so 121,000 becomes 131,000. The next step measures from the new counter value:
    // 9,005,500 - 9,000,000 = 5,500, giving 136,500. A step back of only 400 ticks is no jump; the
    // result holds at 120,000.
    const struct {
        const char* what;
        std::uint64_t counter;
        std::uint32_t ms;
        std::uint64_t ticks;
        bool jumped;
    } steps[] = {
        {"agreement", 10'400, 10, 10'400, false},
        {"a coarse clock", 120'000, 100, 120'000, false},
        {"less than a millisecond back", 119'600, 100, 120'000, false},
        {"a millisecond back", 119'000, 101, 121'000, true},
        {"a leap forward", 9'000'000, 111, 131'000, true},
        {"on from there", 9'005'500, 116, 136'500, false},
        {"a leap back", 20'000, 120, 140'500, true},
        {"on from there", 21'000, 121, 141'500, false},
    };
    for (const auto& step : steps) {
        const auto reading = check.read(kBase + step.counter, kMsBase + step.ms);
        EXPECT_EQ(reading.ticks, step.ticks) << step.what;
        EXPECT_EQ(reading.jumped, step.jumped) << step.what;
    }
}

}  // namespace
