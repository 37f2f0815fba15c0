// The names of the levels, as lines and configuration files show them.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "auf/log/factory.hpp"

namespace auf {
namespace {

struct NamedLevel {
    const char* name;
    LogLevel level;
};

// Sorted by rising level, which the binary search in levelToString relies on. A new level must go
// in at its place, with META staying last.
constexpr NamedLevel kLevels[] = {
    {"TRACE", LL_Trace},   {"DEBUG6", LL_Debug6}, {"DEBUG5", LL_Debug5}, {"DEBUG4", LL_Debug4},
    {"DEBUG3", LL_Debug3}, {"DEBUG2", LL_Debug2}, {"DEBUG1", LL_Debug1}, {"WARN", LL_Warning},
    {"ERROR", LL_Error},   {"FATAL", LL_Fatal},   {"META", LL_MetaData},
};

}  // namespace

const char* LogFactory::levelToString(LogLevel level) {
    // A level between two entries gets the name of the next higher one. The cap at LL_MetaData
    // keeps the search from ending behind the table.
    return std::ranges::lower_bound(kLevels, std::min(level, LL_MetaData), {}, &NamedLevel::level)->name;
}

LogLevel LogFactory::levelFromString(const char* text) {
    if (!text) return 0;
    const NamedLevel* const named = std::ranges::find(kLevels, std::string_view(text), &NamedLevel::name);
    // Names match exactly, case included. Other text is read as a decimal number, so "12" gives 12
    // and "warn" gives 0.
    return named != std::end(kLevels) ? named->level : static_cast<LogLevel>(std::strtol(text, nullptr, 10));
}

}  // namespace auf
