// Runs with the system's cryptographic provider hidden (see tests/CMakeLists.txt), as on a machine whose
// provider is broken or removed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "auf/random.hpp"
#include "qel/config.hpp"
#include "qel/sysinfo.hpp"
#include "tests/support/runtime.hpp"

namespace {

std::vector<unsigned> draws(auf::XorshiftRNG& rng) {
    return {rng.randomUInt(), rng.randomUInt(), rng.randomUInt()};
}

TEST(RandomWithoutProvider, PlatformGeneratorFailsAndSaysSo) {
    qel::PlatformRNGHandle handle = 12345;
    EXPECT_FALSE(qel::platformRNGCreate(handle));
    EXPECT_EQ(handle, 12345U);
    unsigned char bytes[8] = {};
    EXPECT_FALSE(qel::fillFromOsEntropyPool(bytes, sizeof bytes));

    const auf::UniformRNG uniform;
    EXPECT_FALSE(uniform.isGood());
}

TEST(RandomWithoutProvider, SeedingFromThePlatformFailsOrFallsBack) {
    auf::XorshiftRNG rng(7);
    auf::XorshiftRNG same(7);
    EXPECT_FALSE(rng.init(auf::SeedSource::kPlatform));
    EXPECT_FALSE(rng.isGood());
    EXPECT_EQ(draws(rng), draws(same));  // the state was left as it was

    EXPECT_TRUE(rng.init(auf::SeedSource::kPlatformOrClock));
    EXPECT_TRUE(rng.isGood());
    EXPECT_FALSE(auf::XorshiftRNG(auf::SeedSource::kPlatform).isGood());

    auf::GaussianRNG gaussian(1);
    EXPECT_TRUE(gaussian.init(auf::SeedSource::kPlatform));
    EXPECT_FALSE(gaussian.isGood());
}

// A made-up identity would be the same on every such machine, so none is kept, and the next start tries
// again.
TEST(StartWithoutProvider, KeepsNoNodeIdentity) {
    const test::LogCapture log("qel");
    ASSERT_TRUE(auf::init());
    EXPECT_EQ(qel::sysInfoNodeID(), 0U);
    std::int64_t stored = 0;
    EXPECT_FALSE(qel::configGetInt64("node_id2", stored));
    EXPECT_THAT(log.texts(), test::hasLineWith("qel: no random numbers for a node identity"));
    auf::stop();
}

using StartedWithoutProvider = test::RuntimeTest;

TEST_F(StartedWithoutProvider, ProcessGeneratorGivesZeros) {
    EXPECT_EQ(auf::randomUInt64(), 0U);
    EXPECT_EQ(auf::randomUInt64(), 0U);
}

}  // namespace
