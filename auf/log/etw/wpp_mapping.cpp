/*
 * Reads a provider's mapping text in two stages: the quoting is removed first, then the GUID is
 * taken from the front and the rest is split at commas. The position of each part decides its flag
 * bit.
 */
#include "auf/log/etw/wpp_mapping.hpp"

#include <algorithm>
#include <utility>

#include "platform/text/ascii.hpp"

namespace auf::win::internal {
namespace {

constexpr std::size_t kGuidTextLength = 36;
constexpr std::size_t kGuidDashes[] = {8, 13, 18, 23};

// Where each byte of the text form goes in memory: the first three fields are little-endian there.
constexpr std::size_t kMemoryIndex[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

constexpr char kFlagSeparator = ',';
constexpr char kComponentSeparator = '|';

}  // namespace

std::string unquoteWppText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            if (++i == text.size()) break;
            // The two characters \0 become '|', which readWppMapping later looks for; a backslash
            // before anything else only protects that character.
            out += text[i] == '0' ? kComponentSeparator : text[i];
        } else if (c == '"') {
            quoted = !quoted;
        } else if (quoted || (c != ' ' && c != 'L')) {
            out += c;
        }
    }
    return out;
}

std::optional<GuidBytes> parseGuid(std::string_view text) {
    if (text.size() != kGuidTextLength) return std::nullopt;
    GuidBytes guid{};
    std::size_t digits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::ranges::find(kGuidDashes, i) != std::end(kGuidDashes)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int value = qel::ascii::hexValue(text[i]);
        if (value < 0) return std::nullopt;
        // Two digits make a byte, high half first. For a text starting with "e2", digit 0 puts
        // 0xe0 into guid[3] and digit 1 adds 0x02.
        guid[kMemoryIndex[digits / 2]] |= static_cast<std::uint8_t>(digits % 2 == 0 ? value << 4 : value);
        ++digits;
    }
    return guid;
}

std::optional<WppMapping> readWppMapping(std::string_view text) {
    const std::string unquoted = unquoteWppText(text);
    std::string_view rest = unquoted;
    const std::optional<GuidBytes> provider = parseGuid(rest.substr(0, kGuidTextLength));
    if (!provider) return std::nullopt;
    // Cannot overrun, because parseGuid accepts nothing shorter than the full length.
    rest.remove_prefix(kGuidTextLength);
    qel::ascii::consume(rest, kFlagSeparator);

    WppMapping mapping{*provider, {}};
    while (!rest.empty() && mapping.components.size() < kMaxWppFlags) {
        const std::string_view part = rest.substr(0, rest.find(kFlagSeparator));
        const std::size_t separator = part.find(kComponentSeparator);
        // Without a separator the whole part names the component. "AUF_LOG|" has nothing after its
        // separator and so gives an empty name.
        mapping.components.push_back(
            unquoteWppText(separator == std::string_view::npos ? part : part.substr(separator + 1)));
        // Removes the part with its comma; the last part has none, hence the limit. An empty part
        // between two commas still takes up a bit, so later flags keep their positions.
        rest.remove_prefix(std::min(part.size() + 1, rest.size()));
    }
    return mapping;
}

}  // namespace auf::win::internal
