#include "auf/random.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "tests/support/runtime.hpp"

namespace {

template <typename Generator>
std::vector<unsigned> draws(Generator& rng, int count) {
    std::vector<unsigned> values(static_cast<std::size_t>(count));
    for (unsigned& value : values) value = rng.randomUInt();
    return values;
}

// Seed 0 starts from Marsaglia's published seeds; any other is first spread over the four words.
TEST(Xorshift, SeedsStartKnownSequences) {
    struct Case {
        unsigned seed;
        std::vector<unsigned> first;
    };
    for (const Case& c :
         {Case{0, {3701687786, 458299110, 2500872618}}, Case{42, {2671013807, 2371783998, 3346610907}}}) {
        SCOPED_TRACE(c.seed);
        auf::XorshiftRNG rng(c.seed);
        EXPECT_TRUE(rng.isGood());
        EXPECT_EQ(draws(rng, 3), c.first);
    }
}

TEST(Xorshift, SeedFixesTheSequence) {
    auf::XorshiftRNG rng(42);
    auf::XorshiftRNG same(42);
    auf::XorshiftRNG other(43);
    const std::vector<unsigned> sequence = draws(rng, 100);
    EXPECT_EQ(draws(same, 100), sequence);
    EXPECT_NE(draws(other, 100), sequence);

    EXPECT_TRUE(rng.init(42));
    EXPECT_EQ(draws(rng, 100), sequence);
}

TEST(Xorshift, SeedsFromEverySource) {
    for (const auf::SeedSource source :
         {auf::SeedSource::kClock, auf::SeedSource::kPlatform, auf::SeedSource::kPlatformOrClock}) {
        SCOPED_TRACE(static_cast<int>(source));
        auf::XorshiftRNG rng(source);
        EXPECT_TRUE(rng.isGood());
        EXPECT_TRUE(rng.init(source));
        const std::vector<unsigned> values = draws(rng, 10);
        EXPECT_EQ(std::set<unsigned>(values.begin(), values.end()).size(), values.size());
    }
    auf::XorshiftRNG rng(1);
    EXPECT_FALSE(rng.init(static_cast<auf::SeedSource>(3)));
    EXPECT_FALSE(rng.isGood());
}

TEST(Xorshift, FractionsStayBelowOne) {
    auf::XorshiftRNG rng(5);
    for (int i = 0; i < 10'000; ++i) {
        const double value = rng.randomDouble();
        ASSERT_GE(value, 0.0);
        ASSERT_LT(value, 1.0);
        const float single = rng.randomFloat();
        ASSERT_GE(single, 0.0F);
        ASSERT_LE(single, 1.0F);
    }
}

TEST(Xorshift, ThreadsShareOneGenerator) {
    auf::XorshiftRNG shared(9);
    auf::XorshiftRNG alone(9);
    constexpr int kThreads = 4;
    constexpr int kDraws = 2000;
    std::vector<std::vector<unsigned>> seen(kThreads);
    test::onThreads(kThreads, [&](int i) { seen[static_cast<std::size_t>(i)] = draws(shared, kDraws); });
    std::multiset<unsigned> all;
    for (const auto& values : seen) all.insert(values.begin(), values.end());
    const std::vector<unsigned> expected = draws(alone, kThreads * kDraws);
    EXPECT_EQ(all, std::multiset<unsigned>(expected.begin(), expected.end()));
}

TEST(Gaussian, HasMeanZeroAndVarianceOne) {
    auf::GaussianRNG rng(2024);
    ASSERT_TRUE(rng.isGood());
    constexpr int kDraws = 400'000;
    constexpr double kTailStart = 3.442619855896652;
    double sum = 0;
    double squares = 0;
    int inTail = 0;
    int negative = 0;
    for (int i = 0; i < kDraws; ++i) {
        const double x = rng.randomDouble();
        sum += x;
        squares += x * x;
        inTail += std::abs(x) > kTailStart;
        negative += x < 0;
    }
    const double mean = sum / kDraws;
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(squares / kDraws - mean * mean, 1.0, 0.015);
    EXPECT_NEAR(negative, kDraws / 2.0, 1500);
    // Both tails together hold 5.76e-4 of the distribution.
    EXPECT_NEAR(inTail, kDraws * 5.76e-4, 60);
}

TEST(Gaussian, SeedFixesTheSequence) {
    // Values of the ziggurat as Marsaglia and Tsang give it, taken in turn from inside a layer, from a
    // layer's wedge, from a second try and from the tail.
    struct Value {
        int index;
        double expected;
    };
    constexpr Value kValues[] = {{0, 0.55722028403266266},    {1, 0.87349251501685676},
                                 {2, 0.075059053353975835},   {42, -0.5059042260092635},
                                 {44, -0.032411001989367104}, {3407, -3.62054183124609}};
    auf::GaussianRNG rng(2024);
    int index = 0;
    for (const Value& value : kValues) {
        while (index < value.index) {
            rng.randomDouble();
            ++index;
        }
        SCOPED_TRACE(index);
        EXPECT_DOUBLE_EQ(rng.randomDouble(), value.expected);
        ++index;
    }

    auf::GaussianRNG same(2024);
    auf::GaussianRNG reseeded(1);
    EXPECT_TRUE(reseeded.init(2024));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(same.randomDouble(), reseeded.randomDouble());
}

TEST(Uniform, DrawsFromThePlatform) {
    auf::UniformRNG rng(auf::SeedSource::kPlatform);
    ASSERT_TRUE(rng.isGood());
    EXPECT_TRUE(rng.init(7U));
    EXPECT_EQ(auf::UniformRNG::maxRandomUInt(), 0xFFFFFFFF);
    std::set<std::uint64_t> values;
    for (int i = 0; i < 100; ++i) values.insert(rng.randomUInt64());
    EXPECT_EQ(values.size(), 100U);
    for (int i = 0; i < 1000; ++i) {
        const double value = rng.randomDouble();
        ASSERT_GE(value, 0.0);
        ASSERT_LT(value, 1.0);
    }
}

using ProcessGenerator = test::RuntimeTest;

TEST_F(ProcessGenerator, GivesRandomBits) {
    std::set<std::uint64_t> values;
    for (int i = 0; i < 100; ++i) values.insert(auf::randomUInt64());
    EXPECT_EQ(values.size(), 100U);
}

TEST(ProcessGeneratorOutsideAStart, StillGivesRandomBits) {
    EXPECT_NE(auf::randomUInt64(), auf::randomUInt64());
}

}  // namespace
