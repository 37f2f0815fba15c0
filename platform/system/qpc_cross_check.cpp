#include "platform/system/qpc_cross_check.hpp"

#include <cstdlib>

#include "qel/clock.hpp"

namespace qel::internal {
namespace {

constexpr unsigned kMsPerSecond = 1000;
constexpr unsigned kToleranceMs = 500;

}  // namespace

QpcCrossCheck::Reading QpcCrossCheck::read(std::uint64_t counter, std::uint32_t msClock) {
    const auto ticksFromMs = [this](std::uint32_t ms) {
        return priv::overflowSafeMulDiv(ms, frequency_, kMsPerSecond);
    };
    const std::uint64_t ticks = counter - base_;
    const std::uint32_t ms = msClock - msBase_;
    const std::uint64_t expected = lastTicks_ + ticksFromMs(ms - lastMs_);
    const auto discrepancy =
        static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(ticks - expected)));
    const bool wentBack = static_cast<std::int64_t>(ticks - lastTicks_) < 0;

    Reading reading = {};
    reading.jumped = discrepancy > ticksFromMs(kToleranceMs);
    reading.ticks = reading.jumped || wentBack ? expected : ticks;
    if (reading.jumped) {
        reading.anomaly = {lastTicks_, ticks, lastMs_, ms, base_, counter - expected};
        base_ = reading.anomaly.newBase;
    }
    lastTicks_ = reading.ticks;
    lastMs_ = ms;
    return reading;
}

}  // namespace qel::internal
