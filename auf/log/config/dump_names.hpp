// The names of dump files and the order they keep, as pure functions over names and numbers.
//
// A dump is called "YYYYMMDDTHHMMSS.mmm_SS.blog": its local time to the millisecond and a sequence number
// that tells apart the dumps of one millisecond. Its key grows with that time and number.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel/api.hpp"

namespace auf::log_config::internal {

inline constexpr unsigned kMaxDumpSequence = 99;
// What the folder is cleaned down to, and how many dumps stay recorded.
inline constexpr std::size_t kKeptDumps = 10;

// The key of a dump's file name; none for a file that is not a dump.
std::optional<std::uint64_t> dumpKey(std::string_view fileName);
std::uint64_t dumpKey(const std::tm& time, int milliseconds, unsigned sequence);

std::string dumpFileName(const std::tm& time, int milliseconds, unsigned sequence);

// The first free sequence number in the millisecond of `key` (whose own sequence is 0), given the keys of the
// dumps there are; none when all are taken. Dumps of other times, later ones too (the clock may have been set
// back), do not count.
std::optional<unsigned> nextDumpSequence(std::uint64_t key, std::span<const std::uint64_t> existing);

struct DumpFileEntry {
    std::uint64_t key;
    bool recorded;  // spared by the clean-up
};

// The indices of the dumps to delete so that `kKeptDumps` remain, sparing recorded ones and then the newest.
std::vector<std::size_t> dumpsToDelete(std::span<const DumpFileEntry> dumps);

}  // namespace auf::log_config::internal
