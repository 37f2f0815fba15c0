// Random numbers for the library's own use.
#pragma once

#include "qel/api.hpp"

namespace qel::internal {

inline constexpr unsigned kNoRandomValue = 0xFFFFFFFF;

// A uniform value in [lo, hi], where lo <= hi, or kNoRandomValue when the system has none. Any thread may
// call it.
unsigned getRandomFromRange(unsigned lo, unsigned hi);

}  // namespace qel::internal
