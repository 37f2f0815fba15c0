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

}  // namespace qel
