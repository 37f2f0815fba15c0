// Sequentially consistent operations on plain integers, which must be naturally aligned.
#pragma once

#include <atomic>
#include <cstdint>

#include "qel/api.hpp"

namespace qel {

// Return the new value.
VANTREL_API int atomicAddI(volatile int* target, int delta);
VANTREL_API long atomicAddL(volatile long* target, long delta);
VANTREL_API std::intptr_t atomicAddPI(volatile std::intptr_t* target, std::intptr_t delta);

// Return the old value.
VANTREL_API int exchangeI(volatile int* target, int value);
VANTREL_API long exchangeL(volatile long* target, long value);
VANTREL_API std::intptr_t exchangePI(volatile std::intptr_t* target, std::intptr_t value);

// Store `desired` if the target holds `expected`, and return whether it did.
VANTREL_API bool compareExchangeI(volatile int* target, int expected, int desired);
VANTREL_API bool compareExchangeL(volatile long* target, long expected, long desired);
VANTREL_API bool compareExchangePI(volatile std::intptr_t* target, std::intptr_t expected,
                                   std::intptr_t desired);
VANTREL_API bool compareExchangeI64(volatile std::int64_t* target, std::int64_t expected,
                                    std::int64_t desired);
VANTREL_API bool compareExchangeU64(volatile std::uint64_t* target, std::uint64_t expected,
                                    std::uint64_t desired);

// The same, but return the old value.
VANTREL_API int compareExchangeValI(volatile int* target, int expected, int desired);
VANTREL_API long compareExchangeValL(volatile long* target, long expected, long desired);
VANTREL_API std::intptr_t compareExchangeValPI(volatile std::intptr_t* target, std::intptr_t expected,
                                               std::intptr_t desired);
VANTREL_API std::int64_t compareExchangeValI64(volatile std::int64_t* target, std::int64_t expected,
                                               std::int64_t desired);

// No read or write moves across this.
inline void dataBarrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }

}  // namespace qel
