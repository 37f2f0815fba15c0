/*
 * Checks the system's random source through a handle and through the one-call entropy pool. Random
 * output can't be compared with fixed values, so the tests count bytes that still hold the
 * buffer's fill value and look for repeated numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>

#include "qel/random.hpp"
#include "tests/support/guarded_buffer.hpp"

namespace {

using test::GuardedBuffer;

TEST(PlatformRandom, FillsBuffersOfEverySize) {
    qel::PlatformRNGHandle handle = 0;
    ASSERT_TRUE(qel::platformRNGCreate(handle));
    ASSERT_TRUE(qel::platformRNGGood(handle));

    const GuardedBuffer<char> empty(std::string_view("untouched"));
    // A length of 0 succeeds and writes nothing, while a null buffer with a length fails.
    EXPECT_TRUE(qel::platformRNGGetRandomBytes(handle, empty.data(), 0));
    EXPECT_EQ(empty.contents(), "untouched");
    EXPECT_FALSE(qel::platformRNGGetRandomBytes(handle, nullptr, 4));

    const GuardedBuffer<char> bytes(257);
    EXPECT_TRUE(qel::platformRNGGetRandomBytes(handle, bytes.data(), 257));
    // One random byte in 256 matches the fill value by chance, so about one is expected here; 16
    // or more would mean that part was not written.
    EXPECT_LT(std::ranges::count(bytes.contents(), GuardedBuffer<char>::kUnwritten), 16);

    std::set<std::uint64_t> values;
    for (int i = 0; i < 100; ++i) {
        std::uint64_t value = 0;
        EXPECT_TRUE(qel::platformRNGGetRandomUint64(handle, value));
        values.insert(value);
    }
    EXPECT_EQ(values.size(), 100U);

    qel::platformRNGDestroy(handle);
    EXPECT_EQ(handle, 0U);
    EXPECT_FALSE(qel::platformRNGGood(handle));
    EXPECT_FALSE(qel::platformRNGGetRandomBytes(handle, bytes.data(), 1));
    // Destroying the handle again, now that it is 0, must do no harm.
    qel::platformRNGDestroy(handle);
}

TEST(PlatformRandom, FillsFromTheEntropyPoolInOneCall) {
    const GuardedBuffer<char> bytes(64);
    EXPECT_TRUE(qel::fillFromOsEntropyPool(bytes.data(), 64));
    EXPECT_LT(std::ranges::count(bytes.contents(), GuardedBuffer<char>::kUnwritten), 8);
    EXPECT_FALSE(qel::fillFromOsEntropyPool(nullptr, 64));
}

}  // namespace
