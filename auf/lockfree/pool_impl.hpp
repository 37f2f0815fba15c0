// The inside of a LockfreeStackPool.
//
//     | arena header | LockfreeStackPoolImpl | chunk | chunk | ... | never used          |
//     0              16                      marker at first       marker                end
//
// Offsets count from the record. A chunk is an 8-byte header and its data, and is named by the offset of that
// data in units of 16 bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "auf/lockfree_pool.hpp"

namespace auf {

inline constexpr unsigned kChunkIndexBits = 22;
inline constexpr std::uint32_t kChunkIndexMask = (1U << kChunkIndexBits) - 1;

// A lock-free stack of chunks, linked through their headers.
class ChunkStack {
public:
    void push(void* chunk);
    // Null when it is empty.
    void* pop(const LockfreeStackPoolImpl& pool);
    // 0 when it is empty.
    std::uint32_t top() const { return head_.load().index; }

private:
    struct alignas(8) Head {
        std::uint32_t index;
        std::uint32_t changes;  // Defeats a pop that slept while its chunk left and came back.
    };

    std::atomic<Head> head_ = Head{};
    static_assert(std::atomic<Head>::is_always_lock_free);
};

// Each chunk that is handed out holds a reference, and the last reference frees the arena.
class LockfreeStackPoolImpl final : public ReferenceCounted {
public:
    using Policy = LockfreeStackPool::AllocationPolicy;

    static constexpr std::uint32_t kUnit = 16;
    static constexpr std::uint32_t kRecordSpace = 400;  // up to the first chunk's data
    static constexpr std::uint32_t kChunkHeaderSize = 8;
    static constexpr unsigned kBinCount = 22;

    static constexpr std::uint32_t chunkSize(unsigned bin) { return kUnit << bin; }

    // Null on failure.
    static LockfreeStackPoolImpl* create(unsigned sizeL2, Policy policy);
    static void operator delete(void* record);

    Policy policy() const { return policy_; }

    void* allocate(std::size_t size);
    void* allocateBin(unsigned bin);
    static void deallocate(void* chunk);

    void* deref(std::uint32_t index) const {
        return reinterpret_cast<std::byte*>(const_cast<LockfreeStackPoolImpl*>(this)) +
               std::size_t{index} * kUnit;
    }

    // For a chunk that is on no stack.
    static std::uint32_t indexOf(void* chunk);

    LockfreeStackPool::Stats stats() const;
    void dump() const;
    bool check() const;

private:
    LockfreeStackPoolImpl(std::uint32_t end, Policy policy) : end_(end), policy_(policy) {}

    void* carve(unsigned bin);
    [[noreturn]] void reportExhaustion() const;

    // Calls `visit` with the index of each free chunk of the class, for as long as it returns true.
    template <typename Visit>
    void forEachFree(unsigned bin, Visit visit) const;

    std::atomic<std::uint32_t> marker_ = kRecordSpace;
    const std::uint32_t end_;
    ChunkStack bins_[kBinCount];
    const Policy policy_;
};

// The first word of a chunk's header: its size class, above either its own index or, while it is on a stack,
// that of the next chunk. A thread that is about to lose a race may read it at any time.
class ChunkHeader {
public:
    explicit ChunkHeader(void* chunk)
        : word_(*reinterpret_cast<std::uint32_t*>(static_cast<std::byte*>(chunk) -
                                                  LockfreeStackPoolImpl::kChunkHeaderSize)) {}

    unsigned bin() const { return word_.load(std::memory_order_relaxed) >> kChunkIndexBits; }
    std::uint32_t link() const { return word_.load(std::memory_order_relaxed) & kChunkIndexMask; }
    void set(unsigned bin, std::uint32_t link) {
        word_.store(bin << kChunkIndexBits | link, std::memory_order_relaxed);
    }
    void setLink(std::uint32_t link) { set(bin(), link); }

private:
    std::atomic_ref<std::uint32_t> word_;
};

inline std::uint32_t LockfreeStackPoolImpl::indexOf(void* chunk) { return ChunkHeader(chunk).link(); }

}  // namespace auf
