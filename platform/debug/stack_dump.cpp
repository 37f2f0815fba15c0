/*
 * Logs the words of a stack in rows of eight, from a given address outwards. logStackStartingFrom
 * asks readableEnd where the region ends, reads word by word with safeRead, and collects the
 * values in a Row that it logs when full. The dump stops at the region's end, a failed read, a
 * stack marker or 4096 words, whichever comes first.
 */
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/core/log.hpp"
#include "platform/debug/stack_marker.hpp"
#include "qel/backtrace.hpp"
#include "qel/pii.hpp"

namespace qel {
namespace {

constexpr std::size_t kMaxWords = 4096;
constexpr std::size_t kWordsPerRow = 8;
constexpr std::uintptr_t kWordAlignment = sizeof(unsigned);

bool isReadable(const MEMORY_BASIC_INFORMATION& region) {
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // A guard page is committed and has a readable protection too, but touching it raises an
    // exception, so it must be excluded.
    return region.State == MEM_COMMIT && (region.Protect & kReadable) != 0 &&
           (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

class Row {
public:
    void add(const unsigned* address, unsigned word) {
        if (count_ == 0) start_ = address;
        // A word takes nine characters, and its terminating zero is overwritten by the next word,
        // so a row cut short still ends after its last one.
        std::snprintf(text_ + count_ * kWordWidth, kWordWidth + 1, " %08x", word);
        ++count_;
    }

    bool isFull() const { return count_ == kWordsPerRow; }

    void log(auf::LogLevel level) {
        if (count_ == 0) return;
        AUF_LOG(g_qelLog, level, "%08x:%s\n", start_, PiiOmittedString(text_));
        count_ = 0;
    }

private:
    static constexpr std::size_t kWordWidth = 9;

    const unsigned* start_ = nullptr;
    std::size_t count_ = 0;
    char text_[kWordsPerRow * kWordWidth + 1] = {};
};

}  // namespace

const void* priv::readableEnd(const void* address) {
    MEMORY_BASIC_INFORMATION region;
    // Returning the address itself gives callers an empty range.
    if (VirtualQuery(address, &region, sizeof region) == 0 || !isReadable(region)) return address;
    return static_cast<const std::byte*>(region.BaseAddress) + region.RegionSize;
}

bool priv::safeRead(unsigned& out, const unsigned* address) {
    out = 0;
    SIZE_T read = 0;
    // Fails where a plain read would fault, should the page have gone since readableEnd looked.
    return ReadProcessMemory(GetCurrentProcess(), address, &out, sizeof out, &read) && read == sizeof out;
}

void logStack() {
    const int here = 0;
    logStackStartingFrom(&here);
}

void logStackStartingFrom(const void* from) { logStackStartingFrom(from, auf::LL_Debug4); }

void logStackStartingFrom(const void* from, int level) {
    if (!g_logStackInfoEnabled) return;
    AUF_LOG(g_qelLog, level, "Stack dump:\n");
    const auto* word =
        reinterpret_cast<const unsigned*>(reinterpret_cast<std::uintptr_t>(from) & ~(kWordAlignment - 1));
    const auto* const end = static_cast<const unsigned*>(priv::readableEnd(word));
    StackMarkerFeeder marker;
    Row row;
    for (std::size_t i = 0; i < kMaxWords && word < end; ++i, ++word) {
        unsigned value = 0;
        // The third marker word in a row ends the dump before it is added; the ones before it
        // still appear, as 00001e1b.
        if (!priv::safeRead(value, word) || marker.feedAndIsAtEnd(value)) break;
        row.add(word, value);
        if (row.isFull()) row.log(level);
    }
    row.log(level);
}

}  // namespace qel
