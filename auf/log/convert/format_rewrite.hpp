// Rewriting a format of another printf dialect into the one that the log renders. Pure functions over spans.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "auf/log/args.hpp"

namespace auf::internal {

// With its terminator.
inline constexpr std::size_t kConvertedFormatSize = 4096;

enum class FormatDialect {
    kPrintf,   // C99's, with any length modifiers
    kWindows,  // "%S", "%I64d", "%wc", and trace specifiers such as "%!HRESULT!"
};

// Writes `format` to `out` (which holds at least the terminator) with each conversion's length modifier
// replaced by the one that suits the type of the argument that it takes, and returns the length. A
// conversion for which no argument is left, and whatever follows it, is copied unchanged. What does not fit
// is cut between conversions, never inside one, so that no cut conversion can take an argument of another
// type. A conversion that the dialect does not know is dropped whole, as is one that the format ends in; it
// still uses its argument up.
std::size_t convertFormatForTypes(FormatDialect dialect, std::string_view format,
                                  std::span<const LogArgType> types, std::span<char> out);

// The same for a darwin format, text alone: "%@" becomes "%s", and the rest is copied.
std::size_t convertDarwinFormat(std::string_view format, std::span<char> out);

}  // namespace auf::internal
