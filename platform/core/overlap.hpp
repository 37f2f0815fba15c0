#pragma once

#include <cstddef>
#include <cstdint>

#include "qel/api.hpp"

namespace qel::internal {

// Whether two ranges have a byte in common. Compares distances, as the end of a range may wrap.
inline bool overlap(const void* first, std::size_t firstBytes, const void* second, std::size_t secondBytes) {
    if (firstBytes == 0 || secondBytes == 0) return false;
    const auto a = reinterpret_cast<std::uintptr_t>(first);
    const auto b = reinterpret_cast<std::uintptr_t>(second);
    return a <= b ? b - a < firstBytes : a - b < secondBytes;
}

}  // namespace qel::internal
