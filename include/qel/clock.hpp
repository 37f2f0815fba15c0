// The monotonic clock, the wall clock and the calendar. Any thread may call these.
#pragma once

#include <cstdint>
#include <ctime>

#include "qel/api.hpp"

namespace qel {

// Ticks since the library started. Values from different starts cannot be compared.
VANTREL_API std::uint64_t highPrecisionTimestamp();
VANTREL_API std::uint64_t highPrecisionTimestampFast();

// Durations to ticks. The argument counts as unsigned.
VANTREL_API std::uint64_t hpFromMs(int ms);
VANTREL_API std::uint64_t hpFromUs(int us);
VANTREL_API std::uint64_t hpFromUsEx(std::int64_t us);

// Ticks to durations, rounded towards 0. The first two keep the low 32 bits of the signed result.
VANTREL_API unsigned msFromHp(std::int64_t ticks);
VANTREL_API unsigned usFromHp(std::int64_t ticks);
VANTREL_API std::int64_t usFromHpEx(std::int64_t ticks);

// Rounded down to milliseconds; under 1000 it only yields.
VANTREL_API void sleep(unsigned us);

// A wall-clock time, in units of 100 ns since the start of 1601 UTC.
struct HidingSystemTime {
    std::uint64_t value;
};

// Now. Whatever the name says, the value is UTC; localTime turns it into the local calendar.
VANTREL_API HidingSystemTime localTimestamp();

// Breaks a time down in the current time zone, leaving the weekday, the day of the year and the daylight
// flag 0. Returns its milliseconds.
VANTREL_API int localTime(const HidingSystemTime& time, std::tm* out);

// To and from microseconds since 1970. An earlier time gives 0.
VANTREL_API HidingSystemTime localTimeFromUs(std::uint64_t us);
VANTREL_API std::uint64_t usFromLocalTime(const HidingSystemTime& time);

// Now, in units of 100 ns since 1970.
VANTREL_API std::uint64_t utcHpTimestamp();

// Now, in seconds since 1970, or -1 once those no longer fit.
VANTREL_API int utcTimestamp();
VANTREL_API int unixTimestamp();

// Between seconds since 1970 and the calendar, in UTC or in the C runtime's time zone.
VANTREL_API void tmGmtFromUtc(std::tm& out, int seconds);
VANTREL_API void tmLocalFromUtc(std::tm& out, int seconds);
VANTREL_API int utcFromTmUtc(const std::tm& time);
VANTREL_API int utcFromTmLocal(const std::tm& time);

// The seconds by which local time is ahead of UTC at that moment.
VANTREL_API int utcLocalBias(int seconds);

namespace priv {

// value * multiplier / divisor, rounded down. Exact if the result fits 64 bits, and multiplier * divisor does
// too or the two are equal.
VANTREL_API std::uint64_t overflowSafeMulDiv(std::uint64_t value, std::uint64_t multiplier,
                                             std::uint64_t divisor);

// The seconds by which the hour and minute of `a` are ahead of those of `b`: more than -12 hours, at most 12.
VANTREL_API int tmDiff(const std::tm& a, const std::tm& b);

}  // namespace priv
}  // namespace qel
