#include "qel/atomic.hpp"

namespace qel {
namespace {

template <typename T>
std::atomic_ref<T> atomically(volatile T* target) {
    return std::atomic_ref(*const_cast<T*>(target));
}

template <typename T>
T compareExchangeVal(volatile T* target, T expected, T desired) {
    atomically(target).compare_exchange_strong(expected, desired);
    return expected;
}

template <typename T>
bool compareExchange(volatile T* target, T expected, T desired) {
    return compareExchangeVal(target, expected, desired) == expected;
}

}  // namespace

using std::int64_t;
using std::intptr_t;
using std::uint64_t;

int atomicAddI(volatile int* target, int delta) { return atomically(target) += delta; }
long atomicAddL(volatile long* target, long delta) { return atomically(target) += delta; }
intptr_t atomicAddPI(volatile intptr_t* target, intptr_t delta) { return atomically(target) += delta; }

int exchangeI(volatile int* target, int value) { return atomically(target).exchange(value); }
long exchangeL(volatile long* target, long value) { return atomically(target).exchange(value); }
intptr_t exchangePI(volatile intptr_t* target, intptr_t value) { return atomically(target).exchange(value); }

bool compareExchangeI(volatile int* target, int expected, int desired) {
    return compareExchange(target, expected, desired);
}
bool compareExchangeL(volatile long* target, long expected, long desired) {
    return compareExchange(target, expected, desired);
}
bool compareExchangePI(volatile intptr_t* target, intptr_t expected, intptr_t desired) {
    return compareExchange(target, expected, desired);
}
bool compareExchangeI64(volatile int64_t* target, int64_t expected, int64_t desired) {
    return compareExchange(target, expected, desired);
}
bool compareExchangeU64(volatile uint64_t* target, uint64_t expected, uint64_t desired) {
    return compareExchange(target, expected, desired);
}

int compareExchangeValI(volatile int* target, int expected, int desired) {
    return compareExchangeVal(target, expected, desired);
}
long compareExchangeValL(volatile long* target, long expected, long desired) {
    return compareExchangeVal(target, expected, desired);
}
intptr_t compareExchangeValPI(volatile intptr_t* target, intptr_t expected, intptr_t desired) {
    return compareExchangeVal(target, expected, desired);
}
int64_t compareExchangeValI64(volatile int64_t* target, int64_t expected, int64_t desired) {
    return compareExchangeVal(target, expected, desired);
}

}  // namespace qel
