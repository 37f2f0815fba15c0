#include "auf/ntp_timer.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "qel/clock.hpp"
#include "qel/platform.hpp"

namespace {

constexpr std::uint64_t kSecondsFrom1900To1970 = 2'208'988'800;
constexpr std::uint64_t kWallClockStep = 160'000;

// What the timer reports, in 100 ns since 1970.
std::uint64_t unitsOf(const auf::NTPTimer& timer) {
    unsigned fraction = 0;
    const unsigned seconds = timer.now(fraction);
    return (seconds - kSecondsFrom1900To1970) * 10'000'000ULL + (std::uint64_t{fraction} * 10'000'000 >> 32);
}

class NtpTimer : public testing::Test {
protected:
    void SetUp() override { qel::init(); }
    void TearDown() override { qel::stop(); }
};

TEST_F(NtpTimer, FollowsTheWallClock) {
    const auf::NTPTimer timer;
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t before = qel::utcHpTimestamp();
        const std::uint64_t now = unitsOf(timer);
        const std::uint64_t after = qel::utcHpTimestamp();
        // The wall clock, which the timer read only once, may move in steps of 16 ms.
        EXPECT_GE(now + kWallClockStep, before);
        EXPECT_LE(now, after + kWallClockStep);
        qel::sleep(50'000);
    }
}

TEST_F(NtpTimer, CopyKeepsTheBases) {
    const auf::NTPTimer original;
    qel::sleep(20'000);  // so that a copy that read either base afresh would lag or lead the original
    const auf::NTPTimer copy(original);  // NOLINT(performance-unnecessary-copy-initialization): under test
    auf::NTPTimer assigned;
    assigned = original;
    // With the same bases, each reading lies between the original's before and after it.
    const std::uint64_t before = unitsOf(original);
    const std::uint64_t fromCopy = unitsOf(copy);
    const std::uint64_t fromAssigned = unitsOf(assigned);
    const std::uint64_t after = unitsOf(original);
    EXPECT_LE(before, fromCopy);
    EXPECT_LE(fromCopy, fromAssigned);
    EXPECT_LE(fromAssigned, after);
}

}  // namespace
