#include "platform/files/text_conversion.hpp"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "auf/utf8.hpp"
#include "platform/core/fatal.hpp"
#include "platform/core/log.hpp"
#include "platform/core/owned.hpp"

namespace qel::internal {
namespace {

// Logs a failure with the code that the system's own conversion gives for it.
std::size_t logged(std::size_t written, std::size_t length, std::size_t size, std::size_t bound) {
    if (written == 0 && length != 0) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "inplaceConvert: failed to convert: %d.",
                size < bound ? ERROR_INSUFFICIENT_BUFFER : ERROR_NO_UNICODE_TRANSLATION);
    }
    return written;
}

}  // namespace

// auf's conversion is given the length, so that the terminator is its own and not counted.
std::size_t inplaceConvert(wchar_t* out, std::size_t size, const char* utf8) {
    const std::size_t length = std::strlen(utf8);
    return logged(auf::decodeUtf8(out, size, utf8, length), length, size, utf16Bound(length));
}

std::size_t inplaceConvert(char* out, std::size_t size, const wchar_t* utf16) {
    const std::size_t length = std::wcslen(utf16);
    return logged(auf::encodeUtf8(out, size, utf16, length), length, size, utf8Bound(length));
}

char* createConvertedString(const wchar_t* utf16, int& length) {
    const std::size_t units = std::wcslen(utf16);
    const std::size_t bound = utf8Bound(units);
    OwnedMemory<char> text(static_cast<char*>(memMalloc(bound)));
    if (!text) VANTREL_FATAL(g_qelLog, kTextConversionFailed, "createConvertedString: out of memory.");
    const std::size_t written = auf::encodeUtf8(text.get(), bound, utf16, units);
    if (written == 0 && units != 0) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "createConvertedString: failed to convert: %d.",
                ERROR_NO_UNICODE_TRANSLATION);
        return nullptr;
    }
    length = static_cast<int>(written + 1);
    return text.release();
}

}  // namespace qel::internal
