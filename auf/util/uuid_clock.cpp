#include "auf/util/uuid_clock.hpp"

namespace auf::internal {
namespace {

constexpr std::uint64_t kUnitsPerUs = 10;
constexpr unsigned kUsPerMs = 1000;
constexpr unsigned kRepeatsPerClockSequence = 10;

}  // namespace

void UuidClock::start(std::uint64_t wallTime, unsigned us, std::uint16_t clockSequence) {
    started_ = true;
    last_ = wallTime;
    startUs_ = us;
    repeats_ = 0;
    clockSequence_ = clockSequence;
}

// A timestamp that repeats is told apart by a counter added to it, one that goes back by a new clock
// sequence.
UuidClock::Reading UuidClock::next(std::uint64_t wallTime, unsigned us) {
    // The microseconds since the start stand in for what the wall clock lacks.
    const std::uint64_t timestamp =
        wallTime + kUnitsPerUs * ((us - startUs_) % kUsPerMs + startUs_ % kUsPerMs);
    if (timestamp < last_) ++clockSequence_;
    if (timestamp != last_) {
        repeats_ = 0;
    } else if (++repeats_ == kRepeatsPerClockSequence) {
        ++clockSequence_;
        repeats_ = 0;
    }
    last_ = timestamp;
    return {clockSequence_, timestamp + repeats_};
}

}  // namespace auf::internal
