// The state of a xorshift128 generator, and its arithmetic.
#pragma once

#include <array>
#include <cstdint>

#include "auf/mutex.hpp"
#include "auf/random.hpp"

namespace auf::internal {

// x, y, z and w.
using XorshiftWords = std::array<std::uint32_t, 4>;

struct XorshiftState {
    XorshiftWords words = {};
    CheckedMutex mutex{"XorshiftRNG"};
};

// Marsaglia's step. Returns the new w.
constexpr std::uint32_t xorshiftStep(XorshiftWords& words) {
    auto& [x, y, z, w] = words;
    const std::uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    return w;
}

// Spreads a seed over all four words, so that seeds that differ in few bits start far apart. All zeros,
// from which xorshift never leaves, become Marsaglia's published seeds.
constexpr void mixSeed(XorshiftWords& words) {
    if (words == XorshiftWords{}) {
        words = {123456789, 362436069, 521288629, 88675123};
        return;
    }
    std::uint32_t s = 0;
    for (const std::uint32_t word : words) {
        if (word != 0) {
            s = word;
            break;
        }
    }
    for (std::uint32_t& word : words) {
        std::uint32_t next = s ^ (s << 13);
        next ^= next >> 17;
        next ^= next << 5;
        word ^= s + next;
        s = next;
    }
}

}  // namespace auf::internal
