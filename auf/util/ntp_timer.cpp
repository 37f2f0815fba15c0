#include "auf/ntp_timer.hpp"

#include "qel/clock.hpp"

namespace auf {
namespace {

constexpr std::uint64_t kUnitsPerSecond = 10'000'000;
constexpr std::uint64_t kUnitsPerUs = 10;
constexpr std::uint64_t kSecondsFrom1900To1970 = 2'208'988'800;

}  // namespace

NTPTimer::NTPTimer() : wallBase_(qel::utcHpTimestamp()), counterBase_(qel::highPrecisionTimestamp()) {}

NTPTimer::NTPTimer(const NTPTimer& other) : wallBase_(other.wallBase_), counterBase_(other.counterBase_) {}

NTPTimer& NTPTimer::operator=(const NTPTimer& other) {
    wallBase_ = other.wallBase_;
    counterBase_ = other.counterBase_;
    return *this;
}

unsigned NTPTimer::now(unsigned& fraction) const {
    const std::int64_t elapsedUs =
        qel::usFromHpEx(static_cast<std::int64_t>(qel::highPrecisionTimestamp() - counterBase_));
    const std::uint64_t units = wallBase_ + static_cast<std::uint64_t>(elapsedUs) * kUnitsPerUs;
    const std::uint64_t seconds = units / kUnitsPerSecond;
    fraction = static_cast<unsigned>(((units % kUnitsPerSecond) << 32) / kUnitsPerSecond);
    return static_cast<unsigned>(seconds + kSecondsFrom1900To1970);
}

}  // namespace auf
