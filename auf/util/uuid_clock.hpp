// The clock of time-based identifiers.
#pragma once

#include <cstdint>

#include "qel/api.hpp"

namespace auf::internal {

// Turns readings of the wall clock, which has milliseconds, and of the microsecond clock into timestamps
// and clock sequences that no two identifiers of this node share. Not thread-safe.
class UuidClock {
public:
    struct Reading {
        std::uint16_t clockSequence;
        std::uint64_t timestamp;  // 100 ns since 1582-10-15
    };

    bool started() const { return started_; }
    void start(std::uint64_t wallTime, unsigned us, std::uint16_t clockSequence);

    // `wallTime` is in 100 ns since 1582-10-15, at millisecond resolution.
    Reading next(std::uint64_t wallTime, unsigned us);

private:
    bool started_ = false;
    std::uint64_t last_ = 0;
    unsigned startUs_ = 0;
    unsigned repeats_ = 0;
    std::uint16_t clockSequence_ = 0;
};

}  // namespace auf::internal
