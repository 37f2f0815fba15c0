// printf and scanf over bounded buffers. Any thread may call these, at any time.
//
// Formats are C99's, with Windows' length modifiers (I64, I32 and I) and its %S and %C for wide text.
// They mean the same on every version of Windows.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "qel/api.hpp"

namespace qel {

// What snprintf returns when it had to cut its output.
inline constexpr int kOutputTruncated = 0x7FFFFFFF;

// Formats into a buffer of `size` bytes, cutting the output if need be and always terminating it.
// Returns the length of the output, or kOutputTruncated. Returns -1, and leaves the buffer empty if it
// has room to be, for a null pointer, a size of 0, or wide text that the C runtime's locale cannot
// express (convert that with auf::encodeUtf8 first).
VANTREL_PRINTF(3, 4) VANTREL_API int snprintf(char* buffer, std::size_t size, const char* format, ...);
VANTREL_PRINTF(3, 0) VANTREL_API int vsnprintf(char* buffer, std::size_t size, const char* format,
                                               std::va_list arguments);

// The same, but these return the length of the whole output even when it was cut.
VANTREL_PRINTF(3, 4) VANTREL_API int snprintf_s(char* buffer, std::size_t size, const char* format, ...);
VANTREL_PRINTF(3, 0) VANTREL_API int vsnprintf_s(char* buffer, std::size_t size, const char* format,
                                                 std::va_list arguments);

// sscanf, except that the buffer of each %s, %c and %[ is followed by its size in characters, as an
// unsigned. A field that does not fit empties its buffer and ends the scan.
//
//     char name[16];
//     int age;
//     qel::sscanf_s("Ada 36", "%s %d", name, 16u, &age);
//
// Returns the number of fields stored, or EOF when the input ends before the first conversion, for a
// null pointer, and for a malformed format.
VANTREL_API int sscanf_s(const char* input, const char* format, ...);
VANTREL_API int vsscanf_s(const char* input, const char* format, std::va_list arguments);

}  // namespace qel
