// Reading and writing single code points in UTF-16.
#pragma once

#include <cstddef>

#include "qel/api.hpp"

namespace auf::internal {

inline constexpr unsigned kFirstHighSurrogate = 0xD800;
inline constexpr unsigned kFirstLowSurrogate = 0xDC00;
inline constexpr unsigned kFirstPairedCodePoint = 0x10000;
inline constexpr unsigned kSurrogateBits = 10;
inline constexpr unsigned kSurrogateMask = (1U << kSurrogateBits) - 1;

// Reads one code point and moves past it. Returns false, and moves nothing, at the end of the text or
// at a high surrogate without its partner. A lone low surrogate is read as itself.
constexpr bool utf16NextCodePoint(const wchar_t*& cursor, std::size_t& remaining, unsigned& codePoint) {
    if (remaining == 0) return false;
    const unsigned first = cursor[0];
    std::size_t units = 1;
    if ((first & ~kSurrogateMask) != kFirstHighSurrogate) {
        codePoint = first;
    } else if (remaining >= 2 && (cursor[1] & ~kSurrogateMask) == kFirstLowSurrogate) {
        codePoint = kFirstPairedCodePoint +
                    ((first & kSurrogateMask) << kSurrogateBits | (cursor[1] & kSurrogateMask));
        units = 2;
    } else {
        return false;
    }
    cursor += units;
    remaining -= units;
    return true;
}

// Writes one code point and moves past it. Returns false, and writes nothing, when it does not fit.
constexpr bool utf16PutCodePoint(wchar_t*& cursor, std::size_t& room, unsigned codePoint) {
    const std::size_t units = codePoint < kFirstPairedCodePoint ? 1 : 2;
    if (room < units) return false;
    if (units == 1) {
        *cursor++ = static_cast<wchar_t>(codePoint);
    } else {
        const unsigned offset = codePoint - kFirstPairedCodePoint;
        *cursor++ = static_cast<wchar_t>(kFirstHighSurrogate | offset >> kSurrogateBits);
        *cursor++ = static_cast<wchar_t>(kFirstLowSurrogate | (offset & kSurrogateMask));
    }
    room -= units;
    return true;
}

}  // namespace auf::internal
