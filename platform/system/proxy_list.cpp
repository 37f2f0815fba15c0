#include "platform/system/proxy_list.hpp"

#include <charconv>

namespace qel::internal {
namespace {

constexpr std::string_view kSeparators = "; ";

// In ascending precedence: an entry found for a later prefix replaces one found for an earlier.
constexpr std::string_view kSchemePrefixes[] = {"https://", "https=", "HTTPS=", "http://", "http=", "HTTP="};

constexpr unsigned kMaxPort = 65535;

std::string_view untilSeparator(std::string_view text) {
    return text.substr(0, text.find_first_of(kSeparators));
}

std::string_view firstEntryWithoutScheme(std::string_view list) {
    while (!list.empty()) {
        const std::size_t end = list.find_first_of(kSeparators);
        const std::string_view piece = list.substr(0, end);
        if (!piece.empty() && piece.find('=') == piece.npos && piece.find("://") == piece.npos) return piece;
        if (end == list.npos) break;
        list.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

std::string_view httpProxyEntry(std::string_view list) {
    std::string_view entry;
    for (const std::string_view prefix : kSchemePrefixes) {
        const std::size_t found = list.find(prefix);
        if (found != list.npos) entry = untilSeparator(list.substr(found + prefix.size()));
    }
    return entry.empty() ? firstEntryWithoutScheme(list) : entry;
}

std::optional<ProxyAddress> parseProxyAddress(std::string_view entry) {
    const std::size_t colon = entry.rfind(':');
    // A colon before "//" belongs to a scheme or a path, not to a port.
    if (colon == entry.npos || entry.find("//", colon) != entry.npos) {
        if (entry.empty()) return std::nullopt;
        return ProxyAddress{std::string(entry), kDefaultProxyPort};
    }
    if (colon == 0) return std::nullopt;
    // Digits, which may be followed by anything: a path or a slash after the port is ignored.
    const std::string_view digits = entry.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || port == 0 || port > kMaxPort) return std::nullopt;
    return ProxyAddress{std::string(entry.substr(0, colon)), port};
}

}  // namespace qel::internal
