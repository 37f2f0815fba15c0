/*
 * Converts text between UTF-16 and UTF-8 in buffers that the caller supplies. Both directions run
 * the same loop, convert, which gets a reader and a writer at compile time and hands one code
 * point at a time from one to the other. A result of 0 stands for failure, and for empty input
 * too.
 */
#include "auf/utf8.hpp"

#include <bit>
#include <cstdint>

#include "auf/util/utf16.hpp"

namespace auf {
namespace {

constexpr unsigned kLastCodePoint = 0x10FFFF;
constexpr unsigned kLastAscii = 0x7F;

// A sequence of two to four bytes starts with as many 1 bits. Each further byte is 10xxxxxx.
constexpr unsigned kContinuationTag = 0x80;
constexpr unsigned kContinuationBits = 6;
constexpr unsigned kContinuationMask = (1U << kContinuationBits) - 1;

constexpr std::size_t utf8Length(unsigned codePoint) {
    return codePoint <= kLastAscii ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// Moves the cursor only on success, but codePoint may have changed even on failure.
bool utf8NextCodePoint(const char*& cursor, std::size_t& remaining, unsigned& codePoint) {
    if (remaining == 0) return false;
    const auto lead = static_cast<std::uint8_t>(cursor[0]);
    std::size_t length = 1;
    codePoint = lead;
    if (lead > kLastAscii) {
        length = static_cast<std::size_t>(std::countl_one(lead));
        // A stray continuation byte has one leading 1 bit and 0xFF has eight, so both fail here.
        if (length < 2 || length > 4 || length > remaining) return false;
        // Drops the length bits: E2 82 AC starts as 0x2, and the loop makes that 0x82, then
        // 0x20AC.
        codePoint &= kLastAscii >> length;
        for (std::size_t i = 1; i < length; ++i) {
            const auto byte = static_cast<std::uint8_t>(cursor[i]);
            if ((byte & ~kContinuationMask) != kContinuationTag) return false;
            codePoint = codePoint << kContinuationBits | (byte & kContinuationMask);
        }
        // A second spelling of a character would get a NUL or a '/' past whoever checked the bytes.
        if (length != utf8Length(codePoint) || codePoint > kLastCodePoint) return false;
    }
    cursor += length;
    remaining -= length;
    return true;
}

bool utf8PutCodePoint(char*& cursor, std::size_t& room, unsigned codePoint) {
    const std::size_t length = utf8Length(codePoint);
    if (room < length) return false;
    // Fills from the back, because the lowest six bits come off first.
    for (std::size_t i = length - 1; i != 0; --i) {
        cursor[i] = static_cast<char>(kContinuationTag | (codePoint & kContinuationMask));
        codePoint >>= kContinuationBits;
    }
    // For three bytes 0xFF00 >> 3 is 0x1FE0, and the cast keeps the tag 0xE0.
    const unsigned leadTag = length == 1 ? 0 : 0xFF00U >> length;
    cursor[0] = static_cast<char>(leadTag | codePoint);
    cursor += length;
    room -= length;
    return true;
}

template <auto next, auto put, typename Out, typename In>
std::size_t convert(Out* const out, std::size_t room, const In* in, std::size_t remaining) {
    Out* end = out;
    unsigned codePoint = 0;
    bool complete = false;
    while (!complete && next(in, remaining, codePoint)) {
        if (!put(end, room, codePoint)) return 0;
        // A zero ends the text early, but is itself written and counted.
        complete = codePoint == 0 || remaining == 0;
    }
    // The terminator needs room of its own: two ASCII letters take 3 units and return 2. Malformed
    // input also gets here, so its good part is terminated although the result is 0.
    if (room == 0) return 0;
    *end = 0;
    return complete ? static_cast<std::size_t>(end - out) : 0;
}

}  // namespace

std::size_t encodeUtf8(char* out, std::size_t outSize, const wchar_t* in, std::size_t inLength) {
    return convert<internal::utf16NextCodePoint, utf8PutCodePoint>(out, outSize, in, inLength);
}

std::size_t decodeUtf8(wchar_t* out, std::size_t outSize, const char* in, std::size_t inLength) {
    return convert<utf8NextCodePoint, internal::utf16PutCodePoint>(out, outSize, in, inLength);
}

}  // namespace auf
