// The bytes that the soak sends: each is a function of its stream and its offset in that stream, so that the
// receiver can check every byte without a copy of what was sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace soak {

inline std::uint8_t patternByte(std::uint32_t stream, std::uint64_t offset) {
    std::uint64_t mixed = (offset + 1) * 0x9E3779B97F4A7C15ULL ^ stream * 0xC2B2AE3D27D4EB4FULL;
    mixed ^= mixed >> 29;
    return static_cast<std::uint8_t>(mixed * 0xBF58476D1CE4E5B9ULL >> 56);
}

// A lowercase letter, for the lines of a line-based peer.
inline char patternLetter(std::uint32_t stream, std::uint64_t offset) {
    return static_cast<char>('a' + patternByte(stream, offset) % 26);
}

inline void fillPattern(std::span<std::uint8_t> bytes, std::uint32_t stream, std::uint64_t offset) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = patternByte(stream, offset + i);
}

// The index of the first byte that is not the pattern's, or -1.
inline long firstWrongByte(std::span<const std::uint8_t> bytes, std::uint32_t stream, std::uint64_t offset) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != patternByte(stream, offset + i)) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace soak
