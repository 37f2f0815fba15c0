// The binary data that a trace message carries for the arguments of a log line. A pure function, which calls
// no system function.
#pragma once

#include <array>
#include <cstddef>

#include "auf/log/args.hpp"

namespace auf::win::internal {

// A trace message carries at most this many; the rest of a line's arguments are left out.
inline constexpr std::size_t kMaxTraceArguments = 32;

struct TraceArgument {
    const void* data;
    std::size_t size;
};

// Followed by a null entry, which ends the list that the system reads.
using TraceArguments = std::array<TraceArgument, kMaxTraceArguments + 1>;

// Numbers as they are stored in the record (a long double as a double), strings with their terminator, and
// "NULL" for a null string. The data points into the record or into the strings that it names, so it is
// valid while the line is being delivered. Returns how many were filled in.
std::size_t collectTraceArguments(const LogArgs& args, TraceArguments& out);

}  // namespace auf::win::internal
