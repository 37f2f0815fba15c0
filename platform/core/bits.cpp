/*
 * Reverses the byte order of integers and counts leading zero bits.
 */
#include "qel/bits.hpp"

#include <bit>

namespace qel {

std::uint16_t swapGeneric16(std::uint16_t value) { return __builtin_bswap16(value); }
std::uint32_t swapGeneric32(std::uint32_t value) { return __builtin_bswap32(value); }
std::uint64_t swapGeneric64(std::uint64_t value) { return __builtin_bswap64(value); }

// Zero is valid input and gives the full width, 32.
unsigned countLeadingZeros(unsigned value) { return static_cast<unsigned>(std::countl_zero(value)); }

}  // namespace qel
