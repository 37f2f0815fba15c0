// Conversion between Windows' UTF-16 and the UTF-8 that the library uses. Any thread may call these,
// at any time.
//
// Both directions convert `inLength` elements, or up to and including a NUL if that comes first, into
// a buffer of `outSize` elements and add a terminator. They return the number of elements before that
// terminator, so a NUL that came from the input is counted and needs room of its own.
//
// 0 means that the input was empty or malformed, or that the output did not fit. The output is then
// terminated behind the last good character, unless it did not fit.
#pragma once

#include <cstddef>

#include "qel/api.hpp"

namespace auf {

// As an input length: the text ends at its NUL.
inline constexpr std::size_t kNulTerminated = static_cast<std::size_t>(-1);

// Three bytes for each unit, and one for the terminator, are always enough. A high surrogate without
// its partner is malformed; a low one is encoded as if it were a character.
VANTREL_API std::size_t encodeUtf8(char* out, std::size_t outSize, const wchar_t* in, std::size_t inLength);

// One unit for each byte, and one for the terminator, are always enough. Overlong forms and values
// above U+10FFFF are malformed. Encoded surrogates are not, so all that encodeUtf8 writes reads back.
VANTREL_API std::size_t decodeUtf8(wchar_t* out, std::size_t outSize, const char* in, std::size_t inLength);

}  // namespace auf
