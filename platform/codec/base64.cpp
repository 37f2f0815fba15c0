/*
 * Converts between bytes and padded Base64 text, one group of 24 bits at a time. The encoder packs
 * up to three bytes into a group and cuts it into letters. The decoder looks each character up in
 * a reverse table built from the same alphabet and collects sextets until a group is full. Neither
 * checks the size of the output, so callers size it first with the two length functions.
 */
#include "qel/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace qel {
namespace {

// Three bytes and four sextets are two views of one group of 24 bits, first element highest.
constexpr std::size_t kGroupBytes = 3;
constexpr std::size_t kGroupSextets = 4;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPadding = '=';
constexpr std::uint8_t kNoSextet = 0xFF;

// Letters map to 0 to 63, so 0xFF cannot be mistaken for a value.
constexpr auto kSextets = [] {
    std::array<std::uint8_t, 256> sextets{};
    sextets.fill(kNoSextet);
    for (std::uint8_t value = 0; const char c : kAlphabet) sextets[static_cast<std::uint8_t>(c)] = value++;
    return sextets;
}();

// The cast matters where char is signed: a byte above 0x7F would otherwise become a negative
// index.
std::uint8_t sextetOf(char c) { return kSextets[static_cast<std::uint8_t>(c)]; }

// Rounds up without adding to `length` first, which could wrap near the maximum.
std::size_t groupsFor(std::size_t length, std::size_t groupLength) {
    return length / groupLength + (length % groupLength != 0 ? 1 : 0);
}

// Writes the whole bytes that the low `sextets` sextets of `bits` hold.
std::uint8_t* writeBytes(std::uint8_t* out, std::uint32_t bits, std::size_t sextets) {
    // Moves a short group up to where a full one lies. Two sextets shift by 12 and yield one byte,
    // three shift by 6 and yield two. `sextets` must not be 0, or the loop bound wraps.
    const std::uint32_t group = bits << (6 * (kGroupSextets - sextets));
    for (std::size_t i = 0; i < sextets - 1; ++i) *out++ = static_cast<std::uint8_t>(group >> (16 - 8 * i));
    return out;
}

}  // namespace

// Leaves out the terminator that encode appends, so the buffer needs one char more.
std::size_t BASE64::encodedLength(std::size_t length) {
    return groupsFor(length, kGroupBytes) * kGroupSextets;
}

// An upper bound: 5 characters count as two groups, 6 bytes, though decode may write fewer.
std::size_t BASE64::maxDecodedLength(std::size_t length) {
    return groupsFor(length, kGroupSextets) * kGroupBytes;
}

void BASE64::encode(char* out, const void* data, std::size_t length) {
    const auto* in = static_cast<const std::uint8_t*>(data);
    while (length != 0) {
        const std::size_t bytes = std::min(length, kGroupBytes);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < bytes; ++i) group |= std::uint32_t{*in++} << (16 - 8 * i);
        // n bytes fill n + 1 letters. The single byte 0x41 gives the sextets 16 and 16, then two
        // paddings: "QQ==".
        for (std::size_t i = 0; i < kGroupSextets; ++i) {
            *out++ = i <= bytes ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : kPadding;
        }
        length -= bytes;
    }
    *out = '\0';
}

std::size_t BASE64::decode(void* out, const char* text, std::size_t length) {
    // Padding counts only at the end of the text, and a closing line break must not move that end.
    while (length != 0 && text[length - 1] != kPadding && sextetOf(text[length - 1]) == kNoSextet) --length;

    auto* const start = static_cast<std::uint8_t*>(out);
    std::uint8_t* end = start;
    std::uint32_t bits = 0;
    std::size_t sextets = 0;
    for (std::size_t left = length; left != 0; --left, ++text) {
        // Characters outside the alphabet are skipped, so line breaks may stand between letters.
        if (const std::uint8_t sextet = sextetOf(*text); sextet != kNoSextet) {
            bits = bits << 6 | sextet;
            if (++sextets == kGroupSextets) {
                end = writeBytes(end, bits, sextets);
                sextets = 0;
            }
        } else if (*text == kPadding && left <= 2) {
            // `left` counts this padding too, so the sum is 4 just when the padding completes the
            // group: "QQ==" has 2 + 2, "QUI=" has 3 + 1. Otherwise the unfinished group is
            // dropped, as it is when the text ends without padding.
            if (sextets + left == kGroupSextets) end = writeBytes(end, bits, sextets);
            break;
        }
    }
    return static_cast<std::size_t>(end - start);
}

}  // namespace qel
