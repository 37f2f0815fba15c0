// Byte order and bit counting. Any thread may call these, at any time.
#pragma once

#include <cstdint>

#include "qel/api.hpp"

namespace qel {

// The value with its bytes in reverse order.
VANTREL_API std::uint16_t swapGeneric16(std::uint16_t value);
VANTREL_API std::uint32_t swapGeneric32(std::uint32_t value);
VANTREL_API std::uint64_t swapGeneric64(std::uint64_t value);

// The number of zero bits above the highest set bit; 32 for 0.
VANTREL_API unsigned countLeadingZeros(unsigned value);

}  // namespace qel
