/*
 * Copies, joins and measures strings within given bounds. The copying and joining _s functions go
 * through copyWhole, which stores all that was asked for or fails with an error; strlcpy and
 * wcslcpy go through copyWhatFits, which cuts instead. Both measure the source with boundedLength
 * before they write.
 */
#include "qel/strings.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/overlap.hpp"
#include "platform/text/ascii.hpp"

namespace qel {
namespace {

// A plain loop: a search that reads ahead could leave a string that is shorter than `max`.
template <typename Char>
std::size_t boundedLength(const Char* text, std::size_t max) {
    std::size_t length = 0;
    while (length < max && text[length] != 0) ++length;
    return length;
}

// Needs room for length + 1 characters. copyWhatFits does not check for overlap, so this must be
// memmove.
template <typename Char>
void copyAndTerminate(Char* dst, const Char* src, std::size_t length) {
    std::memmove(dst, src, length * sizeof(Char));
    dst[length] = 0;
}

// After a failed call the destination reads as empty, so a failed join also loses the text that
// was there.
template <typename Char>
int emptyAndFail(Char* dst, std::size_t size, int error) {
    if (dst && size != 0) dst[0] = 0;
    return error;
}

// Puts at most `count` characters of `src` behind the first `kept` characters of `dst`.
template <typename Char>
int copyWhole(Char* dst, std::size_t size, std::size_t kept, const Char* src, std::size_t count) {
    // kept reaches size when size is 0, or when a join finds no terminator within dst.
    if (!dst || !src || kept >= size) return emptyAndFail(dst, size, EINVAL);

    const std::size_t room = size - kept;
    const std::size_t length = boundedLength(src, std::min(count, room));
    // The terminator needs a place too: with room for 4, "abc" fits and "abcd" fails, unless a
    // count of 3 or less cuts it first.
    if (length == room) return emptyAndFail(dst, size, ERANGE);

    // The source's terminator was read as well, unless count ended the search: "ab" makes 3
    // characters with count 5, but 2 with count 2.
    const std::size_t read = std::min(length + 1, count);
    if (internal::overlap(dst, size * sizeof(Char), src, read * sizeof(Char))) {
        return emptyAndFail(dst, size, EINVAL);
    }
    copyAndTerminate(dst + kept, src, length);
    return 0;
}

template <typename Char>
std::size_t copyWhatFits(Char* dst, const Char* src, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t length = boundedLength(src, size - 1);
    copyAndTerminate(dst, src, length);
    return length;
}

}  // namespace

// With size as the count the source is never cut: one that is too long gives ERANGE.
int strcpy_s(char* dst, std::size_t size, const char* src) { return strncpy_s(dst, size, src, size); }

int strncpy_s(char* dst, std::size_t size, const char* src, std::size_t count) {
    return copyWhole(dst, size, 0, src, count);
}

int wcsncpy_s(wchar_t* dst, std::size_t size, const wchar_t* src, std::size_t count) {
    // A negative size is the caller's miscalculation: the buffer may have no room at all.
    if (size > PTRDIFF_MAX) return EINVAL;
    if (count > PTRDIFF_MAX) return emptyAndFail(dst, size, EINVAL);
    return copyWhole(dst, size, 0, src, count);
}

int strcat_s(char* dst, std::size_t size, const char* src) { return strncat_s(dst, size, src, size); }

int strncat_s(char* dst, std::size_t size, const char* src, std::size_t count) {
    return copyWhole(dst, size, strnlen_s(dst, size), src, count);
}

// Returns the number of characters stored, not the source's length as the BSD function does:
// "hello" with size 4 gives 3.
std::size_t strlcpy(char* dst, const char* src, std::size_t size) { return copyWhatFits(dst, src, size); }
std::size_t wcslcpy(wchar_t* dst, const wchar_t* src, std::size_t size) {
    return copyWhatFits(dst, src, size);
}

std::size_t strnlen(const char* text, std::size_t max) { return boundedLength(text, max); }
std::size_t wcsnlen(const wchar_t* text, std::size_t max) { return boundedLength(text, max); }
std::size_t strnlen_s(const char* text, std::size_t max) { return text ? boundedLength(text, max) : 0; }
std::size_t wcsnlen_s(const wchar_t* text, std::size_t max) { return text ? boundedLength(text, max) : 0; }

bool isDigit(char c) { return ascii::isDigit(c); }
bool isPrint(char c) { return ascii::isPrint(c); }

// Text after the digits is ignored, so "12ab" gives 12. No digits give 0, and a number too large
// gives the largest value.
std::uint64_t strtouint64(const char* text) { return text ? std::strtoull(text, nullptr, 10) : 0; }

}  // namespace qel
