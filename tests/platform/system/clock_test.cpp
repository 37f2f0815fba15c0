/*
 * Checks the high-precision clock, its unit conversions, wall-clock time and the calendar
 * functions. Most expectations are round trips or fixed dates around limits: the 32-bit range,
 * 1970, a leap day and time zones far from UTC. The clock test starts and stops the platform
 * itself because the count begins anew at init.
 */
#include "qel/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "qel/platform.hpp"

namespace {

std::tm calendar(int year, int month, int day, int hour, int minute) {
    // The structure counts years from 1900 and months from 0, so 2021 and 1 become 121 and 0.
    // Values out of range pass through unchanged, and fields not set here, tm_isdst among them,
    // stay 0.
    std::tm time = {};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    return time;
}

void setTimeZone(const char* zone) {
    _putenv_s("TZ", zone);
    // The C runtime keeps the zone it has parsed, so a changed TZ has no effect until this call.
    _tzset();
}

TEST(Clock, CountsFromTheStart) {
    qel::init();
    const std::uint64_t before = qel::highPrecisionTimestamp();
    qel::sleep(20'000);
    // The sleep is 20 ms; the bound of 15 leaves room for a coarse system timer.
    EXPECT_GE(qel::msFromHp(static_cast<std::int64_t>(qel::highPrecisionTimestampFast() - before)), 15U);
    qel::stop();

    const std::uint64_t beforeRestart = qel::highPrecisionTimestamp();
    // Read before init, so that the wall time measured spans the whole life of the restarted
    // clock.
    const std::uint64_t wallBefore = qel::utcHpTimestamp();
    qel::init();
    const std::int64_t sinceStartUs =
        qel::usFromHpEx(static_cast<std::int64_t>(qel::highPrecisionTimestamp()));
    const auto wallUs = static_cast<std::int64_t>(qel::utcHpTimestamp() - wallBefore) / 10;
    // Wall time comes in units of 100 ns, hence the division by 10. If the old count were 20 ms
    // and 1 ms had passed, a restarted clock shows at most about 1 ms, while one that ran on would
    // show 21 ms and exceed the bound of 11 ms.
    EXPECT_LT(sinceStartUs, wallUs + qel::usFromHpEx(static_cast<std::int64_t>(beforeRestart)) / 2);
    qel::stop();
}

TEST(Clock, ConversionsKeepTheSignAndDoNotOverflow) {
    const auto second = static_cast<std::int64_t>(qel::hpFromMs(1000));
    EXPECT_EQ(qel::hpFromUs(1'000'000), static_cast<std::uint64_t>(second));
    // -1000 ms as a 32-bit unsigned number is 4294967296 - 1000 = 0xFFFFFC18.
    EXPECT_EQ(qel::msFromHp(-second), 0xFFFFFC18);
    // 5,000,000,000 does not fit in 32 bits; the result keeps the low ones, 705,032,704.
    EXPECT_EQ(qel::usFromHp(5000 * second), static_cast<unsigned>(5'000'000'000));
    EXPECT_EQ(qel::hpFromUs(-1), qel::hpFromUsEx(0xFFFFFFFF));

    constexpr std::int64_t kCenturyUs = 100LL * 365 * 24 * 3600 * 1'000'000;
    // At 10,000,000 ticks a second, microseconds times frequency would be about 3.2e22, beyond 64
    // bits, so a plain multiplication before the division would fail here.
    EXPECT_EQ(qel::usFromHpEx(-static_cast<std::int64_t>(qel::hpFromUsEx(kCenturyUs))), -kCenturyUs);
    // 2^64 - 1 is (2^32 - 1) * (2^32 + 1), so the exact quotient is (2^32 + 1) * (2^32 - 2),
    // although the product needs 96 bits.
    EXPECT_EQ(qel::priv::overflowSafeMulDiv(0xFFFFFFFFFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF), 0xFFFFFFFEFFFFFFFE);
    EXPECT_EQ(qel::priv::overflowSafeMulDiv(0xFFFFFFFFFFFFFFFF, 1ULL << 40, 1ULL << 40), 0xFFFFFFFFFFFFFFFF);
}

TEST(WallClock, CountsFrom1970AndNotBefore) {
    constexpr std::uint64_t kEpoch = 116444736000000000;
    EXPECT_EQ(qel::localTimeFromUs(0).value, kEpoch);
    EXPECT_EQ(qel::usFromLocalTime({kEpoch + 10}), 1U);
    // A time before 1970 gives 0 and does not wrap to a huge unsigned value.
    EXPECT_EQ(qel::usFromLocalTime({kEpoch - 10}), 0U);

    const std::time_t before = std::time(nullptr);
    const int now = qel::unixTimestamp();
    EXPECT_TRUE(now >= before - 1 && now <= std::time(nullptr) + 1);

    std::tm time;
    EXPECT_EQ(qel::localTime(qel::localTimeFromUs(1'000'000'000'789'000), &time),
              789);  // 2001-09-09 01:46:40 UTC
    // Day, hour and minute depend on the machine's zone and are left out.
    EXPECT_EQ(std::tuple(time.tm_year, time.tm_mon, time.tm_sec), std::tuple(101, 8, 40));
}

TEST(Calendar, UtcRoundTrips) {
    std::tm time;
    qel::tmGmtFromUtc(time, 951'782'400 + 3661);
    // 951,782,400 is midnight on 29 February 2000, a Tuesday; 3661 seconds more make it 01:01:01.
    // Day 59 counts from 0: 31 days of January and 28 of February.
    EXPECT_EQ(std::tuple(time.tm_year, time.tm_mon, time.tm_mday, time.tm_hour, time.tm_wday, time.tm_yday),
              std::tuple(100, 1, 29, 1, 2, 59));
    for (const int seconds : {0, -1, INT_MIN, INT_MAX, 951'782'400}) {
        qel::tmGmtFromUtc(time, seconds);
        EXPECT_EQ(qel::utcFromTmUtc(time), seconds);
    }
    // Month 14 of 1999 carries over into February 2000.
    EXPECT_EQ(qel::utcFromTmUtc(calendar(1999, 14, 29, 0, 0)), 951'782'400);
}

TEST(Calendar, LocalTimeRoundTripsInEveryZone) {
    constexpr int kHour = 3600;
    const int winter = qel::utcFromTmUtc(calendar(2021, 1, 15, 12, 0));
    // TZ strings count westward, so their sign is the opposite of the bias: "IST-5:30" lies east
    // of UTC and gives +19,800 seconds. "HST10" at 0 puts the local date in 1969.
    const struct {
        const char* zone;
        int seconds;
        int bias;
    } cases[] = {
        {"IST-5:30", winter, 5 * kHour + 1800},
        {"HST10", winter, -10 * kHour},
        {"HST10", 0, -10 * kHour},
        {"LIN-14", winter, 14 * kHour},
    };
    for (const auto& [zone, seconds, bias] : cases) {
        SCOPED_TRACE(zone);
        setTimeZone(zone);
        std::tm local;
        qel::tmLocalFromUtc(local, seconds);
        EXPECT_EQ(qel::utcLocalBias(seconds), bias);
        // Reading local fields as if they were UTC yields the time shifted by the bias; reading
        // them as local must take it off again.
        EXPECT_EQ(qel::utcFromTmUtc(local), seconds + bias);
        EXPECT_EQ(qel::utcFromTmLocal(local), seconds);
    }
    setTimeZone("");
}

TEST(Calendar, TimeOfDayDifferencesStayWithinHalfADay) {
    // 00:30 less 23:30 is -23 hours, which becomes +1 hour across midnight.
    EXPECT_EQ(qel::priv::tmDiff(calendar(0, 0, 0, 0, 30), calendar(0, 0, 0, 23, 30)), 3600);
    EXPECT_EQ(qel::priv::tmDiff(calendar(0, 0, 0, 23, 30), calendar(0, 0, 0, 0, 30)), -3600);
    EXPECT_EQ(qel::priv::tmDiff(calendar(0, 0, 0, 12, 0), calendar(0, 0, 0, 0, 0)), 43200);
    // Exactly half a day comes out positive in both directions, so the range is above -43200 up to
    // and including 43200.
    EXPECT_EQ(qel::priv::tmDiff(calendar(0, 0, 0, 0, 0), calendar(0, 0, 0, 12, 0)), 43200);
}

}  // namespace
