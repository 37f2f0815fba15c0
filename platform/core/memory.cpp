/*
 * Wraps the C and C++ heaps, builds aligned blocks on top of malloc, and copies memory with
 * checked sizes. Each kind of block must go back through the matching release function:
 * memMalignFree finds the real allocation through a pointer stored just before the block, which
 * other blocks do not have.
 */
#include "qel/memory.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/core/overlap.hpp"

namespace qel {
namespace {

// An aligned block is preceded by the address of the allocation that holds it.
constexpr std::size_t kAlignedHeaderSize = sizeof(void*);

int clearAndFail(void* dst, std::size_t dstSize, int error) {
    std::memset(dst, 0, dstSize);
    return error;
}

}  // namespace

void* memMalloc(std::size_t size) { return std::malloc(size); }
void* memRealloc(void* block, std::size_t size) { return std::realloc(block, size); }
void memFree(void* block) { std::free(block); }

// Returns null when memory runs out instead of throwing.
void* callOperatorNew(std::size_t size) { return ::operator new(size, std::nothrow); }
void callOperatorDelete(void* block) { ::operator delete(block); }

void* memMalign(std::size_t alignment, std::size_t size) {
    // Also keeps an alignment of 0 out of the modulo below.
    alignment = std::max(alignment, kAlignedHeaderSize);
    std::size_t slack = 0;
    std::size_t total = 0;
    if (__builtin_add_overflow(alignment, kAlignedHeaderSize - 1, &slack) ||
        __builtin_add_overflow(size, slack, &total)) {
        return nullptr;
    }
    void* const allocation = std::malloc(total);
    if (!allocation) return nullptr;

    std::byte* block = static_cast<std::byte*>(allocation) + slack;
    // Rounding down takes back at most alignment - 1 bytes, so the header always fits. With 4-byte
    // pointers, alignment 16 and an allocation at 0x1008, slack is 19: 0x101B rounds down to
    // 0x1010, and the header lies at 0x100C.
    block -= reinterpret_cast<std::uintptr_t>(block) % alignment;
    std::memcpy(block - kAlignedHeaderSize, static_cast<const void*>(&allocation), kAlignedHeaderSize);
    return block;
}

void memMalignFree(void* block) {
    if (!block) return;
    void* allocation = nullptr;
    std::memcpy(static_cast<void*>(&allocation), static_cast<std::byte*>(block) - kAlignedHeaderSize,
                kAlignedHeaderSize);
    std::free(allocation);
}

int memcpy_s(void* dst, std::size_t dstSize, const void* src, std::size_t count) {
    // Tests the whole destination, not just `count` bytes: copying 2 bytes from dst + 4 into an
    // 8-byte destination is refused.
    if (dst && internal::overlap(dst, dstSize, src, count)) return clearAndFail(dst, dstSize, EINVAL);
    return memmove_s(dst, dstSize, src, count);
}

int memmove_s(void* dst, std::size_t dstSize, const void* src, std::size_t count) {
    // Checked first, since the other failures clear the destination. A null source fails even when
    // `count` is 0.
    if (!dst) return EINVAL;
    if (!src) return clearAndFail(dst, dstSize, EINVAL);
    if (count > dstSize) return clearAndFail(dst, dstSize, ERANGE);
    std::memmove(dst, src, count);
    return 0;
}

}  // namespace qel
