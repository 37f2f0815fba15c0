// UTF-8 and UTF-16 for paths, through the system's conversion, with the log lines and the fatal case of the
// file layer.
//
// Text from the caller must be UTF-8: anything else, an encoded surrogate included, fails. Text from the
// system may hold half of a surrogate pair, which Windows allows in names; it becomes U+FFFD.
#pragma once

#include <cstddef>

#include "qel/api.hpp"

namespace qel::internal {

// The UTF-16 elements that the terminated text needs, with the terminator; 0 when it is not UTF-8.
int conversionLength(const char* utf8);

// Converts a terminated text into a buffer of `size` elements and terminates it. Returns the elements
// written before the terminator; 0 when the text is not UTF-8 or does not fit, which is logged.
std::size_t inplaceConvert(wchar_t* out, std::size_t size, const char* utf8);

// A new UTF-8 text from memMalloc, and its size with the terminator; null when the system cannot convert
// it. Running out of memory is fatal.
char* createConvertedString(const wchar_t* utf16, int& length);

}  // namespace qel::internal
