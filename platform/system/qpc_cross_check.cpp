#include "platform/system/qpc_cross_check.hpp"

#include <algorithm>

#include "platform/system/clock.hpp"

namespace qel::internal {
namespace {

constexpr std::uint32_t kToleranceMs = 500;

}  // namespace

QpcCrossCheck::Reading QpcCrossCheck::read(std::uint64_t counter, std::uint32_t msClock) {
    const std::uint64_t ticks = counter - base_;
    const std::uint32_t ms = msClock - msBase_;
    const auto ticksDelta = static_cast<std::int64_t>(ticks - lastTicks_);
    const std::uint32_t msDelta = ms - lastMs_;
    const std::uint64_t expected = lastTicks_ + priv::overflowSafeMulDiv(msDelta, frequency_, kMsPerSecond);

    // Compared as the millisecond clock counts, without a sign: a counter that went back by a millisecond
    // or more is as far off as one that leapt.
    const auto counterMs =
        static_cast<std::uint32_t>(durationFromTicks(ticksDelta, kMsPerSecond, frequency_));
    const std::uint32_t discrepancy = std::max(counterMs, msDelta) - std::min(counterMs, msDelta);

    Reading reading = {};
    reading.jumped = discrepancy > kToleranceMs;
    reading.ticks = reading.jumped || ticksDelta < 0 ? expected : ticks;
    if (reading.jumped) {
        reading.anomaly = {lastTicks_, ticks, lastMs_, ms, base_, counter - expected};
        base_ = reading.anomaly.newBase;
    }
    lastTicks_ = reading.ticks;
    lastMs_ = ms;
    return reading;
}

}  // namespace qel::internal
