/*
 * Checks byte swapping at three widths and the leading zero count at its extremes.
 */
#include "qel/bits.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Bits, SwapsBytes) {
    EXPECT_EQ(qel::swapGeneric16(0x01F2), 0xF201);
    EXPECT_EQ(qel::swapGeneric32(0x010203F4), 0xF4030201);
    EXPECT_EQ(qel::swapGeneric64(0x01020304050607F8), 0xF807060504030201);
}

TEST(Bits, CountsLeadingZeros) {
    // Zero has no set bit to find, so the full width is expected.
    EXPECT_EQ(qel::countLeadingZeros(0), 32U);
    EXPECT_EQ(qel::countLeadingZeros(1), 31U);
    EXPECT_EQ(qel::countLeadingZeros(0x80000001), 0U);
}

}  // namespace
