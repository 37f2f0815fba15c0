#include "qel/format.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

// The toolchain's printf is linked into the DLL. The system's differs between versions of Windows.
static_assert(__USE_MINGW_ANSI_STDIO);

namespace qel {

int vsnprintf_s(char* buffer, std::size_t size, const char* format, std::va_list arguments) {
    if (!buffer || size == 0) return -1;

    // Wide text that cannot be converted is left out of the output, and only errno tells.
    const int callersError = std::exchange(errno, 0);
    const int length =
        format ? std::vsnprintf(buffer, std::min<std::size_t>(size, INT_MAX), format, arguments) : -1;
    const bool lostText = std::exchange(errno, callersError) == EILSEQ;
    if (length >= 0 && !lostText) return length;

    buffer[0] = '\0';
    return -1;
}

int vsnprintf(char* buffer, std::size_t size, const char* format, std::va_list arguments) {
    const int length = vsnprintf_s(buffer, size, format, arguments);
    return std::cmp_less(length, size) ? length : kOutputTruncated;
}

int snprintf_s(char* buffer, std::size_t size, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int result = vsnprintf_s(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

int snprintf(char* buffer, std::size_t size, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int result = vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

}  // namespace qel
