// The clock, as the library itself uses it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "qel/clock.hpp"
#include "qel/sync.hpp"

namespace qel::internal {

inline constexpr unsigned kMsPerSecond = 1'000;
inline constexpr unsigned kUsPerMs = 1'000;
inline constexpr unsigned kUsPerSecond = 1'000'000;

void startClock();
void stopClock();
void logClockDetails();

// Ticks of a clock with that frequency in other units, rounded towards 0.
std::int64_t durationFromTicks(std::int64_t ticks, std::uint64_t unitsPerSecond,
                               std::uint64_t ticksPerSecond);

// Seconds since 1970: 0 for an earlier time, and -1 for one that no longer fits.
int unixSecondsFrom(const HidingSystemTime& time);

// A moment on the monotonic clock that something waits for.
class Deadline {
public:
    explicit Deadline(std::uint64_t ticks) : ticks_(ticks) {}
    static Deadline after(unsigned us) { return Deadline(highPrecisionTimestamp() + hpFromUsEx(us)); }

    // Rounded up to milliseconds. Waits round down, and would otherwise spin through the last one.
    unsigned usLeft() const {
        const std::uint64_t now = highPrecisionTimestamp();
        if (now >= ticks_) return 0;
        const std::int64_t ms = usFromHpEx(static_cast<std::int64_t>(ticks_ - now)) / kUsPerMs + 1;
        return static_cast<unsigned>(std::min<std::int64_t>(ms * kUsPerMs, kWaitForever - 1));
    }

    bool hasPassed() const { return highPrecisionTimestamp() >= ticks_; }

    // Sleeps in steps until `condition` holds or the time is up, and tells which.
    template <typename Condition>
    bool pollUntil(Condition condition, unsigned stepUs = kUsPerMs) const {
        while (!condition()) {
            if (hasPassed()) return false;
            sleep(stepUs);
        }
        return true;
    }

private:
    std::uint64_t ticks_;
};

}  // namespace qel::internal
