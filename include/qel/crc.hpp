// Incremental CRCs. Any thread may call these, at any time.
//
// Each function takes the CRC so far and returns it updated with a byte, a block, or a string without
// its terminator. The initial value and any final inversion are the caller's. The usual CRC-32 is
//
//     ~qel::crc32UpdateBlock(0xFFFFFFFF, data, length)
#pragma once

#include <cstddef>
#include <cstdint>

#include "qel/api.hpp"

namespace qel {

// The 1-Wire CRC: polynomial 0x31, reflected.
VANTREL_API std::uint8_t crc8UpdateByte(std::uint8_t crc, std::uint8_t byte);
VANTREL_API std::uint8_t crc8UpdateBlock(std::uint8_t crc, const void* data, std::size_t length);
VANTREL_API std::uint8_t crc8UpdateString(std::uint8_t crc, const char* text);

// CCITT: polynomial 0x1021, not reflected.
VANTREL_API std::uint16_t crc16UpdateByte(std::uint16_t crc, std::uint8_t byte);
VANTREL_API std::uint16_t crc16UpdateBlock(std::uint16_t crc, const void* data, std::size_t length);
VANTREL_API std::uint16_t crc16UpdateString(std::uint16_t crc, const char* text);

// IEEE 802.3: polynomial 0x04C11DB7, reflected.
VANTREL_API std::uint32_t crc32UpdateByte(std::uint32_t crc, std::uint8_t byte);
VANTREL_API std::uint32_t crc32UpdateBlock(std::uint32_t crc, const void* data, std::size_t length);
VANTREL_API std::uint32_t crc32UpdateString(std::uint32_t crc, const char* text);

// Castagnoli: polynomial 0x1EDC6F41, reflected.
VANTREL_API std::uint32_t crc32cUpdateByte(std::uint32_t crc, std::uint8_t byte);
VANTREL_API std::uint32_t crc32cUpdateBlock(std::uint32_t crc, const void* data, std::size_t length);
VANTREL_API std::uint32_t crc32cUpdateString(std::uint32_t crc, const char* text);

}  // namespace qel
