/*
 * Draws from a narrow, a single-value and the full 32-bit range, checking bounds and spread.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/system/platform_random.hpp"

namespace {

using qel::internal::getRandomFromRange;

TEST(RandomFromRange, StaysWithinItsBounds) {
    std::set<unsigned> seen;
    for (int i = 0; i < 2000; ++i) {
        const unsigned value = getRandomFromRange(5000, 5009);
        ASSERT_GE(value, 5000U);
        ASSERT_LE(value, 5009U);
        seen.insert(value);
        ASSERT_EQ(getRandomFromRange(7, 7), 7U);
    }
    EXPECT_EQ(seen.size(), 10U);

    std::set<unsigned> wide;
    // The full range holds 2^32 values, a size that wraps to 0 in 32 bits.
    for (int i = 0; i < 100; ++i) wide.insert(getRandomFromRange(0, 0xFFFFFFFF));
    EXPECT_GT(wide.size(), 90U);
}

}  // namespace
