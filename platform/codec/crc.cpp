/*
 * Computes CRCs of 8, 16 and 32 bits over single bytes, blocks and C strings. One template serves
 * the four variants, which differ in word, polynomial and bit order, and each gets its own table
 * of 256 entries. The functions take a running value and return the next one, so data may be fed
 * in pieces of any size. They apply no starting value or final inversion; both are up to the
 * caller.
 */
#include "qel/crc.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <span>

namespace qel {
namespace {

enum class BitOrder { kHighFirst, kLowFirst };

// A table-driven CRC. The polynomial is written in the same bit order as the data.
template <typename Word, Word kPolynomial, BitOrder kOrder>
class Crc {
public:
    // Advances by eight bits at once. The byte about to leave the register is combined with the
    // data byte, and the table holds what those eight steps would have mixed in.
    static Word update(Word crc, std::uint8_t byte) {
        const unsigned outgoing = kOrder == BitOrder::kLowFirst ? crc & 0xFFU : crc >> (kWidth - 8);
        // Both operands are below 256, so the index stays inside the table. An 8-bit word is
        // promoted to int before the shift, which leaves nothing of it, and the table entry alone
        // is the result.
        return shiftOut(crc, 8) ^ kTable[outgoing ^ byte];
    }

    // A length of 0 returns `crc` unchanged.
    static Word update(Word crc, const void* data, std::size_t length) {
        for (const std::uint8_t byte : std::span(static_cast<const std::uint8_t*>(data), length)) {
            crc = update(crc, byte);
        }
        return crc;
    }

    // The terminator is not part of the sum. `text` must not be null.
    static Word update(Word crc, const char* text) { return update(crc, text, std::strlen(text)); }

private:
    static constexpr int kWidth = std::numeric_limits<Word>::digits;

    static constexpr Word shiftOut(Word crc, int bits) {
        // The cast drops the bits that integer promotion keeps above a narrow word when shifting
        // left.
        return static_cast<Word>(kOrder == BitOrder::kLowFirst ? crc >> bits : crc << bits);
    }

    // Runs the CRC bit by bit for each byte value, starting with the byte at the end of the word
    // that leaves first.
    static constexpr std::array<Word, 256> makeTable() {
        constexpr Word kOutgoingBit = kOrder == BitOrder::kLowFirst ? 1U : 1U << (kWidth - 1);
        std::array<Word, 256> table{};
        for (unsigned byte = 0; byte < table.size(); ++byte) {
            auto crc = static_cast<Word>(kOrder == BitOrder::kLowFirst ? byte : byte << (kWidth - 8));
            for (int bit = 0; bit < 8; ++bit) {
                // Both sides read the old `crc`, so the bit tested is the one being shifted out.
                // For Crc16, byte 1 starts as 0x0100, reaches 0x8000 after seven steps, and the
                // eighth leaves 0x1021 in the table.
                crc = shiftOut(crc, 1) ^ ((crc & kOutgoingBit) ? kPolynomial : Word{});
            }
            table[byte] = crc;
        }
        return table;
    }

    static constexpr std::array<Word, 256> kTable = makeTable();
};

using Crc8 = Crc<std::uint8_t, 0x8C, BitOrder::kLowFirst>;
using Crc16 = Crc<std::uint16_t, 0x1021, BitOrder::kHighFirst>;
using Crc32 = Crc<std::uint32_t, 0xEDB88320, BitOrder::kLowFirst>;
using Crc32c = Crc<std::uint32_t, 0x82F63B78, BitOrder::kLowFirst>;

}  // namespace

std::uint8_t crc8UpdateByte(std::uint8_t crc, std::uint8_t byte) { return Crc8::update(crc, byte); }
std::uint8_t crc8UpdateBlock(std::uint8_t crc, const void* data, std::size_t length) {
    return Crc8::update(crc, data, length);
}
std::uint8_t crc8UpdateString(std::uint8_t crc, const char* text) { return Crc8::update(crc, text); }

std::uint16_t crc16UpdateByte(std::uint16_t crc, std::uint8_t byte) { return Crc16::update(crc, byte); }
std::uint16_t crc16UpdateBlock(std::uint16_t crc, const void* data, std::size_t length) {
    return Crc16::update(crc, data, length);
}
std::uint16_t crc16UpdateString(std::uint16_t crc, const char* text) { return Crc16::update(crc, text); }

// The usual CRC-32 starts from 0xFFFFFFFF and inverts the end result. Invert only after the last
// piece, as the next call needs the raw value.
std::uint32_t crc32UpdateByte(std::uint32_t crc, std::uint8_t byte) { return Crc32::update(crc, byte); }
std::uint32_t crc32UpdateBlock(std::uint32_t crc, const void* data, std::size_t length) {
    return Crc32::update(crc, data, length);
}
std::uint32_t crc32UpdateString(std::uint32_t crc, const char* text) { return Crc32::update(crc, text); }

// Shares width and bit order with Crc32 but not the polynomial, so a sum begun with one cannot be
// continued with the other.
std::uint32_t crc32cUpdateByte(std::uint32_t crc, std::uint8_t byte) { return Crc32c::update(crc, byte); }
std::uint32_t crc32cUpdateBlock(std::uint32_t crc, const void* data, std::size_t length) {
    return Crc32c::update(crc, data, length);
}
std::uint32_t crc32cUpdateString(std::uint32_t crc, const char* text) { return Crc32c::update(crc, text); }

}  // namespace qel
