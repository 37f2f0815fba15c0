// Where the stack of a library thread ends, as far as a dump of it is of interest.
#pragma once

#include <cstdint>

#include "qel/api.hpp"

namespace qel {

// Lies in the thread's outermost frame.
struct StackMarker {
    static constexpr std::uint32_t kWord = 7707;

    StackMarker() { keepInMemory(); }
    ~StackMarker() { keepInMemory(); }
    void keepInMemory() const { asm volatile("" : : "r"(words) : "memory"); }

    std::uint32_t words[4] = {kWord, kWord, kWord, kWord};
};

// Told the words of a stack in order, tells when they reach a marker. Three marker words in a row will do,
// so a dump that starts inside the marker still stops at it.
class StackMarkerFeeder {
public:
    bool feedAndIsAtEnd(std::uint32_t word) {
        count_ = word == StackMarker::kWord ? count_ + 1 : 0;
        return count_ >= kWordsAtEnd;
    }

private:
    static constexpr unsigned kWordsAtEnd = 3;

    unsigned count_ = 0;
};

}  // namespace qel
