// Character classes and comparisons for parsers, which must not follow the host's locale.
#pragma once

#include <algorithm>
#include <string_view>

#include "qel/api.hpp"

namespace qel::ascii {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isPrint(char c) { return c >= ' ' && c <= '~'; }
constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The lower-case digit of a value below 16.
constexpr char hexDigit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

// The value of a hexadecimal digit in either case, or -1 for any other character.
constexpr int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (toLower(c) >= 'a' && toLower(c) <= 'f') return toLower(c) - 'a' + 10;
    return -1;
}

constexpr bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, toLower, toLower);
}

// Each of these removes something from the front of `text`, if it is there.

constexpr void skipSpace(std::string_view& text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
}

constexpr bool consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

constexpr bool consume(std::string_view& text, char c) { return consume(text, {&c, 1}); }

constexpr bool consumeIgnoringCase(std::string_view& text, std::string_view prefix) {
    if (!equalIgnoringCase(text.substr(0, prefix.size()), prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// The first character, or NUL when there is none.
constexpr char consumeAny(std::string_view& text) {
    if (text.empty()) return '\0';
    const char c = text.front();
    text.remove_prefix(1);
    return c;
}

}  // namespace qel::ascii
