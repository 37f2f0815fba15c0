// The text of logmap files, and of the C++ source that builds a logmap: functions over text that touch
// neither a file nor the system.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auf/log/logmap.hpp"

namespace auf::internal::logmap {

// The key under which a format is added without one. Statements have keys of their own (see messageKey in
// auf/auf_log2.hpp), so this only has to agree with the logmaps made so far.
constexpr unsigned keyOfFormat(std::string_view format) {
    constexpr std::size_t kHashedBytes = 498;
    std::uint32_t hash = 0;
    for (std::size_t i = std::min(format.size(), kHashedBytes); i-- > 0;) {
        hash = hash * 37 + static_cast<std::uint32_t>(static_cast<signed char>(format[i]));
    }
    return hash * 0xA4EFB2A9 + 0x992DCD20;
}

// How the bytes that are not written as themselves are escaped. A C++ literal takes "\u" as a character
// that it encodes in UTF-8 and reads digits behind "\0" as part of it, so there they become octal escapes.
enum class Quoting { kLogmap, kCpp };

void appendQuoted(std::string& out, std::string_view text, Quoting quoting);

// The locations that a logmap is written with: all of them with kLogmapSourceLines, else with
// kLogmapSourceFiles each file once, without its line, else none.
std::vector<LogInfo::SourceLocation> writtenLocations(const LogInfo& info, unsigned flags);

// One entry line, without its "\n".
void appendLine(std::string& out, unsigned key, const LogInfo& info, unsigned flags);

// Null when the line parses, else the reason, as it is printed. Locations are read only with
// kLogmapSourceFiles or kLogmapSourceLines; otherwise whatever follows the format is ignored.
const char* parseLine(std::string_view line, unsigned flags, unsigned& key, LogInfo& info);

// A source file whose function, which may be in namespaces ("calls::logmap"), returns the logmap.
std::string cppSource(const logmap_t& logmap, std::string_view function, unsigned flags);

}  // namespace auf::internal::logmap
