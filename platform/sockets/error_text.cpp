/*
 * Fetches the system's message for an error code as UTF-8, limited to kMaxText bytes and without
 * its first line break. An unknown code gives an empty text.
 */
#include <windows.h>

#include <iterator>
#include <string>

#include "qel/socket.hpp"

namespace qel {
namespace {

constexpr std::size_t kMaxText = 1024;
constexpr DWORD kNeutralLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

// Keeps whole characters: a continuation byte is never left at the end without its lead.
void cutToBytes(std::string& text, std::size_t size) {
    if (text.size() <= size) return;
    // The byte at end is the first one dropped. Cutting the bytes 61 C3 A9 to 2 finds the
    // continuation byte A9 there, steps back to its lead C3, and leaves only 61.
    std::size_t end = size;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

}  // namespace

std::string priv::systemErrorText(int error) {
    wchar_t message[kMaxText];
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), kNeutralLanguage, message, std::size(message), nullptr);
    if (length == 0) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    // The length is passed explicitly, so neither call counts a terminator and the string has
    // exactly the measured size.
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), text.data(), size, nullptr, nullptr);
    cutToBytes(text, kMaxText);
    if (const std::size_t lineBreak = text.find("\r\n"); lineBreak != std::string::npos) {
        text.erase(lineBreak, 2);
    }
    return text;
}

}  // namespace qel
