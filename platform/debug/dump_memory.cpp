/*
 * Turns a stretch of memory into log lines of hex digits and text. dumpMemory steps through
 * aligned lines, passes those worth showing to logLine, and folds a run of lines that repeat one
 * byte into a single note. The bytes are read directly, so the lines must be readable.
 */
#include "platform/debug/dump_memory.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/core/log.hpp"
#include "platform/text/ascii.hpp"

namespace qel::internal {
namespace {

constexpr std::size_t kLineSize = 32;
constexpr std::size_t kGroupSize = 8;

using Line = std::span<const unsigned char, kLineSize>;

void logLine(Line line) {
    // Room for 64 digits, a space after each group of eight bytes and the terminating zero: 69
    // characters.
    char hex[2 * kLineSize + kLineSize / kGroupSize + 1] = {};
    char text[kLineSize + 1] = {};
    char* nextDigit = hex;
    for (std::size_t i = 0; i < kLineSize; ++i) {
        *nextDigit++ = ascii::hexDigit(line[i] / 16U);
        *nextDigit++ = ascii::hexDigit(line[i]);
        if ((i + 1) % kGroupSize == 0) *nextDigit++ = ' ';
        const auto character = static_cast<char>(line[i]);
        text[i] = ascii::isPrint(character) ? character : '?';
    }
    AUF_LOG(g_qelLog, auf::LL_Debug4, "%016x: | %s| %s\n", static_cast<const void*>(line.data()), hex, text);
}

}  // namespace

void dumpMemory(const void* begin, std::size_t size) {
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::internal::dumpMemory: begin = %p, size = %u\n", begin, size);
    const auto address = reinterpret_cast<std::uintptr_t>(begin);
    std::optional<unsigned char> lastShown;
    bool skipping = false;
    // A start of 0x1009 and a size of 0x20 log the lines at 0x1000 and 0x1020.
    for (std::uintptr_t next = address - address % kLineSize; next < address + size; next += kLineSize) {
        const Line line(reinterpret_cast<const unsigned char*>(next), kLineSize);
        // An empty lastShown equals no byte, so the first line is always logged.
        const bool repeats = std::ranges::all_of(line, [&](unsigned char byte) { return byte == lastShown; });
        if (!repeats) {
            logLine(line);
            lastShown = line.back();
        } else if (!skipping) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "... (same contents as last displayed byte)\n");
        }
        skipping = repeats;
    }
}

}  // namespace qel::internal
