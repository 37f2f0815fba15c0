/*
 * Packs a dump's local time and sequence into one sortable number, reads that number back from a
 * file name, and works out from such numbers which sequence is free and which dumps go. Both forms
 * of dumpKey end in combine, so a key read from a folder entry compares directly with one made
 * from the clock. The functions share no state and touch no files: the caller lists the folder,
 * deletes what dumpsToDelete returns and passes the remaining keys to nextDumpSequence.
 */
#include "auf/log/config/dump_names.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <numeric>

#include "platform/text/ascii.hpp"

namespace auf::log_config::internal {
namespace {

constexpr std::string_view kDumpExtension = ".blog";

// A number of at most `maxDigits` digits.
bool readNumber(std::string_view& text, std::size_t maxDigits, std::uint64_t& value) {
    std::size_t digits = 0;
    while (digits < text.size() && qel::ascii::isDigit(text[digits])) ++digits;
    if (digits == 0 || digits > maxDigits) return false;
    const char* const begin = std::to_address(text.begin());
    // The digits are already counted and capped, so from_chars can neither overflow nor stop
    // early, and its result needs no check.
    std::from_chars(begin, begin + digits, value);
    text.remove_prefix(digits);
    return true;
}

// Each factor leaves room for the field after it: 20240131, 93005, 7 and 2 give
// 2024013109300500702. Eight date digits keep the result within 64 bits.
std::uint64_t combine(std::uint64_t date, std::uint64_t time, std::uint64_t ms, std::uint64_t sequence) {
    return ((date * 1'000'000 + time) * 1000 + ms) * 100 + sequence;
}

}  // namespace

std::optional<std::uint64_t> dumpKey(std::string_view name) {
    // Only names of this form ending in the extension, so that other files in the folder are left alone.
    if (!name.ends_with(kDumpExtension)) return std::nullopt;
    name.remove_suffix(kDumpExtension.size());
    std::uint64_t date = 0;
    std::uint64_t time = 0;
    std::uint64_t ms = 0;
    std::uint64_t sequence = 0;
    if (!readNumber(name, 8, date) || !qel::ascii::consume(name, 'T') || !readNumber(name, 6, time) ||
        !qel::ascii::consume(name, '.') || !readNumber(name, 3, ms)) {
        return std::nullopt;
    }
    // A name without a sequence gets the key of sequence 0, but an underscore must be followed by
    // one or two digits.
    if (qel::ascii::consume(name, '_') && !readNumber(name, 2, sequence)) return std::nullopt;
    if (!name.empty()) return std::nullopt;
    return combine(date, time, ms, sequence);
}

std::uint64_t dumpKey(const std::tm& time, int milliseconds, unsigned sequence) {
    const auto field = [](int value) { return static_cast<std::uint64_t>(value); };
    const std::uint64_t date =
        field(time.tm_year + 1900) * 10000 + field(time.tm_mon + 1) * 100 + field(time.tm_mday);
    const std::uint64_t clock = field(time.tm_hour) * 10000 + field(time.tm_min) * 100 + field(time.tm_sec);
    return combine(date, clock, static_cast<std::uint64_t>(milliseconds), sequence);
}

std::string dumpFileName(const std::tm& time, int milliseconds, unsigned sequence) {
    char name[64];
    std::snprintf(name, sizeof name, "%u%02u%02uT%02u%02u%02u.%03u_%02u",
                  static_cast<unsigned>(time.tm_year + 1900), static_cast<unsigned>(time.tm_mon + 1),
                  static_cast<unsigned>(time.tm_mday), static_cast<unsigned>(time.tm_hour),
                  static_cast<unsigned>(time.tm_min), static_cast<unsigned>(time.tm_sec),
                  static_cast<unsigned>(milliseconds), sequence);
    return std::string(name) + std::string(kDumpExtension);
}

std::optional<unsigned> nextDumpSequence(std::uint64_t key, std::span<const std::uint64_t> existing) {
    unsigned next = 0;
    for (const std::uint64_t other : existing) {
        // Dividing by 100 drops the sequence and leaves the millisecond. The result is one past
        // the highest in use: 0 and 3 give 4.
        if (other / 100 == key / 100) next = std::max(next, static_cast<unsigned>(other % 100) + 1);
    }
    if (next > kMaxDumpSequence) return std::nullopt;
    return next;
}

std::vector<std::size_t> dumpsToDelete(std::span<const DumpFileEntry> dumps) {
    if (dumps.size() <= kKeptDumps) return {};
    std::vector<std::size_t> newestFirst(dumps.size());
    std::iota(newestFirst.begin(), newestFirst.end(), std::size_t{0});
    std::ranges::stable_sort(newestFirst, std::greater<>(), [&](std::size_t i) { return dumps[i].key; });
    const auto recorded = static_cast<std::size_t>(std::ranges::count_if(dumps, &DumpFileEntry::recorded));
    // Recorded dumps use up places first: of 12 dumps with 3 recorded, the 7 newest others stay
    // and 2 are returned. With ten or more recorded, every other dump goes.
    std::size_t keep = recorded < kKeptDumps ? kKeptDumps - recorded : 0;
    std::vector<std::size_t> doomed;
    for (const std::size_t i : newestFirst) {
        if (dumps[i].recorded) continue;
        if (keep > 0) {
            --keep;
        } else {
            doomed.push_back(i);
        }
    }
    return doomed;
}

}  // namespace auf::log_config::internal
