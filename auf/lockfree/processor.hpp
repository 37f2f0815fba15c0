// What lock-free code assumes of the processor.
#pragma once

#include <cstddef>

#include "qel/api.hpp"
#include "qel/sysinfo.hpp"

namespace auf::internal {

// The line of every processor that the library runs on. Words that different threads write at once are
// aligned to it, since a write to one would otherwise take the line from under the others.
inline constexpr std::size_t kCacheLineSize = 64;

// Tells the processor that the caller spins on a word that another thread will change.
inline void pauseInSpin() { __builtin_ia32_pause(); }

// Whether a thread that spins can be woken meanwhile: on a single processor its waker cannot run until it
// stops.
inline bool hasSeveralProcessors() {
    bool exact = false;
    return qel::sysInfoCpuCount(exact) > 1;
}

}  // namespace auf::internal
