// The wall clock in the form of NTP timestamps.
#pragma once

#include <cstdint>

#include "qel/api.hpp"

namespace auf {

// Reads the wall clock once, when it is made, and afterwards moves it on by the monotonic clock, so that
// what it reports neither costs a read of the wall clock nor jumps when that is set. A plain value: a copy
// reports the same times as the original. One object may be read by several threads at once. The monotonic
// clock begins again at each start of the library, so a timer holds within the start in which it was made.
class VANTREL_API NTPTimer {
public:
    NTPTimer();
    NTPTimer(const NTPTimer& other);
    NTPTimer& operator=(const NTPTimer& other);
    ~NTPTimer() = default;

    // Now, in seconds since 1900 (modulo 2^32), with the fraction of the second in units of 2^-32 s.
    unsigned now(unsigned& fraction) const;

private:
    std::uint32_t marker_ = 0xCAFEBABE;  // tells a timer in a memory dump
    std::uint64_t wallBase_;             // 100 ns since 1970
    std::uint64_t counterBase_;          // ticks of qel::highPrecisionTimestamp
};

}  // namespace auf
