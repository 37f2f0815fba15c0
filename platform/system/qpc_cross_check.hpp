// Before Vista the performance counter can jump, or differ between processors.
#pragma once

#include <cstdint>

#include "qel/api.hpp"

namespace qel::internal {

// Keeps the counter in step with a coarse but steady millisecond clock. Not thread-safe.
class QpcCrossCheck {
public:
    // A jump, and the correction that was made for it.
    struct Anomaly {
        std::uint64_t oldTicks, ticks;
        std::uint32_t oldMs, ms;
        std::uint64_t oldBase, newBase;
    };

    struct Reading {
        std::uint64_t ticks;
        bool jumped;
        Anomaly anomaly;
    };

    QpcCrossCheck(std::uint64_t frequency, std::uint64_t base, std::uint32_t msBase)
        : frequency_(frequency), base_(base), msBase_(msBase) {}

    // Turns raw values of both clocks, read at the same moment, into ticks since the start.
    Reading read(std::uint64_t counter, std::uint32_t msClock);

    std::uint64_t base() const { return base_; }
    std::uint32_t msBase() const { return msBase_; }

private:
    const std::uint64_t frequency_;
    std::uint64_t base_;
    const std::uint32_t msBase_;
    std::uint64_t lastTicks_ = 0;
    std::uint32_t lastMs_ = 0;
};

}  // namespace qel::internal
