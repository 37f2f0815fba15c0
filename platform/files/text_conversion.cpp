/*
 * Converts terminated texts between UTF-8 and UTF-16 with the system's functions. Both directions
 * pass through one helper each, which fixes the flags and has the system count the terminator. A
 * call with no output buffer only measures, which is how conversionLength works and how
 * createConvertedString learns what to allocate.
 */
#include "platform/files/text_conversion.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "platform/core/fatal.hpp"
#include "platform/core/log.hpp"
#include "platform/core/owned.hpp"
#include "qel/memory.hpp"

namespace qel::internal {
namespace {

constexpr int kTerminated = -1;
constexpr DWORD kStrict = MB_ERR_INVALID_CHARS;
constexpr DWORD kReplacing = 0;

// The system takes an int, and a plain cast of a larger size could turn negative or zero.
int toSystemSize(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

int toUtf16(const char* utf8, wchar_t* out, int size) {
    return MultiByteToWideChar(CP_UTF8, kStrict, utf8, kTerminated, out, size);
}

int toUtf8(const wchar_t* utf16, char* out, int size) {
    return WideCharToMultiByte(CP_UTF8, kReplacing, utf16, kTerminated, out, size, nullptr, nullptr);
}

}  // namespace

int conversionLength(const char* utf8) {
    const int length = toUtf16(utf8, nullptr, 0);
    if (length == 0) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "conversionLength: failed to convert: %d.", GetLastError());
    }
    return length;
}

std::size_t inplaceConvert(wchar_t* out, std::size_t size, const char* utf8) {
    const int written = toUtf16(utf8, out, toSystemSize(size));
    if (written == 0) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "inplaceConvert: failed to convert: %d.", GetLastError());
        return 0;
    }
    // The system counts the terminator, so "abc" reports 4 and gives 3. An empty text gives 0 as
    // well.
    return static_cast<std::size_t>(written - 1);
}

char* createConvertedString(const wchar_t* utf16, int& length) {
    const int size = toUtf8(utf16, nullptr, 0);
    if (size == 0) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "createConvertedString: failed to get conversion length.");
        return nullptr;
    }
    OwnedMemory<char> text(static_cast<char*>(memMalloc(static_cast<std::size_t>(size))));
    if (!text) VANTREL_FATAL(g_qelLog, kTextConversionFailed, "createConvertedString: out of memory.");
    // The second pass must write exactly what the first one measured. On a mismatch the owner
    // frees the memory and length stays untouched.
    if (toUtf8(utf16, text.get(), size) != size) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "createConvertedString: failed to convert: %d.", GetLastError());
        return nullptr;
    }
    length = size;
    return text.release();
}

}  // namespace qel::internal
