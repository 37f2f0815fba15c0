// Bounded C strings. Any thread may call these, at any time; none depends on the locale.
//
// Sizes and counts are in characters (UTF-16 units for the wide forms), and a buffer's size includes
// its terminator. Nothing is read or written beyond a size or count that was given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qel/api.hpp"

namespace qel {

// All or nothing: these copy `src`, or at most `count` characters of it, terminate the result and
// return 0. Otherwise they leave `dst` empty, if it has room to be, and return
//   EINVAL  for a null pointer, a size of 0, or a source that overlaps the buffer;
//   ERANGE  when the result does not fit.
// wcsncpy_s also gives EINVAL for a size or count that is negative as a signed value.
VANTREL_API int strcpy_s(char* dst, std::size_t size, const char* src);
VANTREL_API int strncpy_s(char* dst, std::size_t size, const char* src, std::size_t count);
VANTREL_API int wcsncpy_s(wchar_t* dst, std::size_t size, const wchar_t* src, std::size_t count);

// The same, appending to the string in `dst`. EINVAL also when `dst` holds no terminator.
VANTREL_API int strcat_s(char* dst, std::size_t size, const char* src);
VANTREL_API int strncat_s(char* dst, std::size_t size, const char* src, std::size_t count);

// As much as fits: these copy at most size - 1 characters and terminate them, or write nothing for
// a size of 0. Unlike their BSD namesakes they return the number of characters *copied*.
VANTREL_API std::size_t strlcpy(char* dst, const char* src, std::size_t size);
VANTREL_API std::size_t wcslcpy(wchar_t* dst, const wchar_t* src, std::size_t size);

// The length of `text`, but at most `max`. The _s forms take null as an empty string.
VANTREL_API std::size_t strnlen(const char* text, std::size_t max);
VANTREL_API std::size_t wcsnlen(const wchar_t* text, std::size_t max);
VANTREL_API std::size_t strnlen_s(const char* text, std::size_t max);
VANTREL_API std::size_t wcsnlen_s(const wchar_t* text, std::size_t max);

// ASCII classes: '0' to '9', and ' ' to '~'.
VANTREL_API bool isDigit(char c);
VANTREL_API bool isPrint(char c);

// The decimal number at the start of `text`, as strtoull reads it; 0 for null.
VANTREL_API std::uint64_t strtouint64(const char* text);

}  // namespace qel
