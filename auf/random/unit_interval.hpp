// 32 random bits as a fraction of 2^32.
#pragma once

#include <cstdint>

#include "qel/api.hpp"

namespace auf::internal {

inline constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;

// In [0, 1).
constexpr double unitDouble(std::uint32_t bits) { return bits * kTwoToMinus32; }

// In [0, 1]: the bits are rounded to a float first, so the 128 values nearest 2^32 give 1.
constexpr float unitFloat(std::uint32_t bits) {
    return static_cast<float>(static_cast<float>(bits) * kTwoToMinus32);
}

}  // namespace auf::internal
