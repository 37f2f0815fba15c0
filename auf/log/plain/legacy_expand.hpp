// Compact trace records, as text.
#pragma once

#include <span>

#include "qel/api.hpp"

namespace auf::internal {

enum class ExpandResult : int { kMalformed = -1, kTooSmall = 0, kDone = 1 };

// A record is a format, terminated, and then for each conversion that it expands: the offset of its '%' in
// the format (2 bytes, little-endian), the length of its specification (1 byte, under 32), the number of its
// '*' (1 byte, at most 2), the kind of its value (1 byte), each '*' as 4 bytes, and the value. Every value is
// printed by its own conversion only if that reads what the record holds; otherwise it comes out as "?".
// The output is always terminated, and holds what fits.
ExpandResult expandTraceRecord(std::span<char> out, std::span<const char> record);

}  // namespace auf::internal
