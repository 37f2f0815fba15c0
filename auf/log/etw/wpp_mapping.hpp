// Reading the texts through which modules say which trace provider and flag bit carry which component.
//
// A text is the stringised control definition of a provider: its GUID as a wide string, then one entry per
// flag bit, each a flag name and optionally '|' (written "\0") and the name of the component it carries:
//
//     L"e2da1e59-b244-4fc9-a666-8647a9a4082a" L"" L"AUF_LOG" L"\0" L""
//
// Pure functions over text, which call no system function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/api.hpp"

namespace auf::win::internal {

// A GUID in the system's memory layout: its first three fields little-endian, then the eight bytes of the
// last. Ordered as unsigned bytes.
using GuidBytes = std::array<std::uint8_t, 16>;

// Flag i stands for the bit 1 << i of a provider's 32-bit enable flags.
inline constexpr std::size_t kMaxWppFlags = 32;

struct WppMapping {
    GuidBytes provider;
    // In bit order; an empty name stands for every component that has no flag of its own.
    std::vector<std::string> components;

    friend bool operator==(const WppMapping&, const WppMapping&) = default;
};

// Each provider with its flags, in provider order.
struct WppMappings {
    std::map<GuidBytes, std::vector<std::string>> providers;
};

// A double quote toggles quoting; outside quotes blanks and 'L' go. A backslash keeps the next character,
// or gives '|' for "\0". A backslash at the very end is dropped.
std::string unquoteWppText(std::string_view text);

// The 36 characters of a GUID's text form, without braces, in either case.
std::optional<GuidBytes> parseGuid(std::string_view text);

// Null for a text that does not start with a GUID. Flags beyond the 32nd are left out, as no bit stands for
// them.
std::optional<WppMapping> readWppMapping(std::string_view text);

}  // namespace auf::win::internal
