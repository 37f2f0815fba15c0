/*
 * Converts between Windows file times, Unix seconds and std::tm. The calendar arithmetic runs on
 * std::chrono in 64 bits, and secondsFrom and breakDown undo each other for fields in range. For
 * Unix seconds the C runtime supplies only the local zone, whose bias is found by breaking a
 * moment down locally and reading the fields back as if they were UTC.
 */
#include <windows.h>

#include <bit>
#include <chrono>
#include <climits>

#include "platform/system/clock.hpp"

namespace qel {
namespace {

namespace chrono = std::chrono;

// A file time counts steps of 100 ns.
constexpr std::uint64_t kUnitsPerUs = 10;
// The start of 1970 as a file time, which counts from 1601.
constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000;
constexpr int kTmBaseYear = 1900;

// Earlier times give 0, as the unsigned difference would wrap to a huge value.
std::uint64_t unitsSinceUnixEpoch(const HidingSystemTime& time) {
    return time.value > kUnixEpoch ? time.value - kUnixEpoch : 0;
}

// Fields that are out of range carry over, as for mktime.
std::int64_t secondsFrom(const std::tm& time) {
    // Adding months carries into the year: tm_year 125 with tm_mon 12 is January 2026. Days are
    // added to the first of the month, so tm_mday 0 is the last day of the month before.
    const chrono::year_month month =
        chrono::year(time.tm_year + kTmBaseYear) / chrono::January + chrono::months(time.tm_mon);
    const chrono::sys_seconds moment = chrono::sys_days(month / 1) + chrono::days(time.tm_mday - 1) +
                                       chrono::hours(time.tm_hour) + chrono::minutes(time.tm_min) +
                                       chrono::seconds(time.tm_sec);
    return moment.time_since_epoch().count();
}

// The C runtime's gmtime refuses times before 1970.
std::tm breakDown(std::int64_t seconds) {
    const chrono::sys_seconds moment{chrono::seconds(seconds)};
    // floor goes towards the past: -1 becomes day -1 with 86399 seconds left, which is 1969-12-31
    // 23:59:59. Truncation would give day 0 and a negative time of day.
    const chrono::sys_days day = chrono::floor<chrono::days>(moment);
    const chrono::year_month_day date(day);
    const chrono::hh_mm_ss clock(moment - day);

    std::tm time = {};
    time.tm_sec = static_cast<int>(clock.seconds().count());
    time.tm_min = static_cast<int>(clock.minutes().count());
    time.tm_hour = static_cast<int>(clock.hours().count());
    time.tm_mday = static_cast<int>(unsigned{date.day()});
    time.tm_mon = static_cast<int>(unsigned{date.month()}) - 1;
    time.tm_year = int{date.year()} - kTmBaseYear;
    time.tm_wday = static_cast<int>(chrono::weekday(day).c_encoding());
    time.tm_yday = static_cast<int>((day - chrono::sys_days(date.year() / 1 / 1)).count());
    return time;
}

// So does its localtime, also when only the local time is that early. The zone of early 1970 stands in.
std::tm breakDownLocally(std::int64_t seconds) {
    constexpr std::int64_t kEarliest = chrono::seconds(chrono::days(2)).count();
    const __time64_t known = std::max(seconds, kEarliest);
    std::tm time = {};
    // Without an answer from the runtime the moment is broken down as UTC, so its bias is 0.
    if (_localtime64_s(&time, &known) != 0) return breakDown(seconds);
    // The offset found at known is carried over to seconds. For 0 in a zone one hour ahead, known
    // is 172800 and its local fields read as 176400, so 3600 is broken down: 01:00.
    return known == seconds ? time : breakDown(secondsFrom(time) - known + seconds);
}

// Local time minus UTC in seconds, positive east of Greenwich.
std::int64_t biasAt(std::int64_t seconds) { return secondsFrom(breakDownLocally(seconds)) - seconds; }

}  // namespace

// The value is in UTC despite the name. The conversion to the zone happens in localTime.
HidingSystemTime localTimestamp() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return std::bit_cast<HidingSystemTime>(now);
}

// Returns the milliseconds, for which std::tm has no field. If the time can't be converted, the
// result is 0 and out stays zeroed.
int localTime(const HidingSystemTime& time, std::tm* out) {
    *out = {};
    const auto fileTime = std::bit_cast<FILETIME>(time);
    SYSTEMTIME utc;
    SYSTEMTIME local;
    if (!FileTimeToSystemTime(&fileTime, &utc)) return 0;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;

    out->tm_sec = local.wSecond;
    out->tm_min = local.wMinute;
    out->tm_hour = local.wHour;
    out->tm_mday = local.wDay;
    out->tm_mon = local.wMonth - 1;
    out->tm_year = local.wYear - kTmBaseYear;
    return local.wMilliseconds;
}

HidingSystemTime localTimeFromUs(std::uint64_t us) { return {kUnixEpoch + us * kUnitsPerUs}; }
std::uint64_t usFromLocalTime(const HidingSystemTime& time) {
    return unitsSinceUnixEpoch(time) / kUnitsPerUs;
}
std::uint64_t utcHpTimestamp() { return unitsSinceUnixEpoch(localTimestamp()); }

int internal::unixSecondsFrom(const HidingSystemTime& time) {
    const std::uint64_t seconds = usFromLocalTime(time) / kUsPerSecond;
    return seconds < INT_MAX ? static_cast<int>(seconds) : -1;
}

int utcTimestamp() { return internal::unixSecondsFrom(localTimestamp()); }
int unixTimestamp() { return utcTimestamp(); }

void tmGmtFromUtc(std::tm& out, int seconds) { out = breakDown(seconds); }
void tmLocalFromUtc(std::tm& out, int seconds) { out = breakDownLocally(seconds); }
int utcFromTmUtc(const std::tm& time) { return static_cast<int>(secondsFrom(time)); }
int utcLocalBias(int seconds) { return static_cast<int>(biasAt(seconds)); }

int utcFromTmLocal(const std::tm& time) {
    // The bias depends on the moment that is sought, so the first estimate is refined once.
    const std::int64_t local = secondsFrom(time);
    // Say the bias goes from 3600 to 7200 at moment T, and T - 600 is sought, so local is T +
    // 3000. The bias there is 7200, which gives the estimate T - 4200. At that moment it is 3600,
    // and T + 3000 - 3600 is T - 600.
    return static_cast<int>(local - biasAt(local - biasAt(local)));
}

// Compares hours and minutes only and takes the shorter way round midnight. 00:30 against 23:30 is
// -82800, plus a day 3600. Times of day exactly 12 hours apart give +43200 in either order.
int priv::tmDiff(const std::tm& a, const std::tm& b) {
    constexpr int kDay = 24 * 60 * 60;
    const int difference = ((a.tm_hour - b.tm_hour) * 60 + a.tm_min - b.tm_min) * 60;
    if (difference <= -kDay / 2) return difference + kDay;
    return difference > kDay / 2 ? difference - kDay : difference;
}

}  // namespace qel
