// UTF-8 and UTF-16 for paths: auf's conversion, with the log lines and the fatal case of the file layer.
#pragma once

#include <cstddef>

#include "qel/api.hpp"

namespace qel::internal {

// Converts a terminated text into a buffer of `size` elements and terminates it. Returns the elements
// written before the terminator; 0 when the text is malformed or does not fit, which is logged.
std::size_t inplaceConvert(wchar_t* out, std::size_t size, const char* utf8);
std::size_t inplaceConvert(char* out, std::size_t size, const wchar_t* utf16);

// A new UTF-8 text from memMalloc, and its size with the terminator; null for a malformed text. Running out
// of memory is fatal.
char* createConvertedString(const wchar_t* utf16, int& length);

// The elements that a text of this many elements needs at most in the other form, with a terminator.
constexpr std::size_t utf16Bound(std::size_t utf8Bytes) { return utf8Bytes + 1; }
constexpr std::size_t utf8Bound(std::size_t utf16Units) { return 3 * utf16Units + 1; }

}  // namespace qel::internal
