/*
 * Decides by grammar alone whether text is an IPv4 or IPv6 literal, without converting it or
 * keeping any state. Small predicates check octets, ports, dotted quads and groups on views of the
 * caller's text, and addressLiteralFamily() combines them, trying brackets first, then bare IPv6,
 * then IPv4.
 */
#include "net/address/address_literal.hpp"

#include <charconv>
#include <cstdint>

namespace vtnet::internal {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Decimal digits only (from_chars takes no sign for an unsigned type), of at most `maxDigits`, with a value
// of at most `maxValue`.
bool isDecimal(std::string_view text, std::size_t maxDigits, std::uint32_t maxValue) {
    // The length limit also bounds leading zeros: as a port, "00080" passes and "000080" does not.
    if (text.empty() || text.size() > maxDigits) return false;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The error catches overflow such as 4294967296, the end pointer catches trailing characters
    // as in "12a", and the limit catches values such as 256 for an octet.
    return error == std::errc{} && end == text.data() + text.size() && value <= maxValue;
}

bool isOctet(std::string_view text) {
    if (text.size() > 1 && text.front() == '0') return false;  // Would be octal to the system.
    return isDecimal(text, 3, 255);
}

bool isPort(std::string_view text) { return isDecimal(text, 5, 65535); }

bool isDottedQuad(std::string_view text) {
    for (int part = 0; part < 3; ++part) {
        const std::size_t dot = text.find('.');
        if (dot == std::string_view::npos || !isOctet(text.substr(0, dot))) return false;
        text.remove_prefix(dot + 1);
    }
    // The last octet takes all that remains, so "1.2.3.4.5" fails on "4.5".
    return isOctet(text);
}

// Groups of 1 to 4 hexadecimal digits, at most one "::", and a dotted quad in place of the last two.
bool isIPv6Address(std::string_view text) {
    int groups = 0;
    bool compressed = false;
    // A leading "::" is taken off here because the loop refuses an empty group.
    if (text.starts_with("::")) {
        compressed = true;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        const std::size_t end = text.find(':');
        const std::string_view group = text.substr(0, end);
        if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
            if (!isDottedQuad(group)) return false;
            // The quad carries 32 bits, as much as two groups, and can only come last.
            groups += 2;
            break;
        }
        if (group.empty() || group.size() > 4) return false;
        for (const char c : group) {
            if (!isHexDigit(c)) return false;
        }
        ++groups;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
        // In "2001:db8::1" the colon left after "db8" marks the compression; a second one is
        // refused.
        if (text.starts_with(':')) {
            if (compressed) return false;
            compressed = true;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return false;  // A single trailing colon.
        }
    }
    // "::" has to stand for at least one group, so with it seven are the most.
    return compressed ? groups <= 7 : groups == 8;
}

bool isScopedIPv6Address(std::string_view text) {
    const std::size_t percent = text.find('%');
    if (percent == std::string_view::npos) return isIPv6Address(text);
    const std::string_view scope = text.substr(percent + 1);
    // The scope must be a number: "fe80::1%3" passes and "fe80::1%eth0" does not.
    return isIPv6Address(text.substr(0, percent)) && isDecimal(scope, 10, UINT32_MAX);
}

}  // namespace

qel::SocketAddressFamily addressLiteralFamily(std::string_view text) {
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || !isScopedIPv6Address(text.substr(1, close - 1))) {
            return qel::kSocketFamilyUnspecified;
        }
        // For "[::1]:80" the bracket closes at index 4, the address is "::1" and the rest is
        // ":80".
        const std::string_view rest = text.substr(close + 1);
        if (rest.empty() || (rest.front() == ':' && isPort(rest.substr(1)))) return qel::kSocketFamilyIPv6;
        return qel::kSocketFamilyUnspecified;
    }
    // Tried before looking for a port, because the colons of a bare IPv6 literal would be taken
    // for the port separator.
    if (isScopedIPv6Address(text)) return qel::kSocketFamilyIPv6;
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && !isPort(text.substr(colon + 1))) {
        return qel::kSocketFamilyUnspecified;
    }
    // Without a port `colon` is npos, and substr then yields the whole text.
    return isDottedQuad(text.substr(0, colon)) ? qel::kSocketFamilyIPv4 : qel::kSocketFamilyUnspecified;
}

}  // namespace vtnet::internal
