#include "auf/lockfree/pool_impl.hpp"

#include <algorithm>
#include <new>

#include "auf/lifecycle/log.hpp"
#include "platform/core/fatal.hpp"
#include "platform/debug/dump_memory.hpp"
#include "platform/system/clock.hpp"
#include "qel/memory.hpp"

namespace auf {
namespace {

struct alignas(LockfreeStackPoolImpl::kUnit) ArenaHeader {
    unsigned sizeL2;
};

static_assert(sizeof(LockfreeStackPoolImpl) <=
              LockfreeStackPoolImpl::kRecordSpace - LockfreeStackPoolImpl::kChunkHeaderSize);

void* emptyAllocation() { return reinterpret_cast<void*>(~std::uintptr_t{0}); }

}  // namespace

// The operations on the head are sequentially consistent: thread pools combine them with flags of their own.

void ChunkStack::push(void* chunk) {
    ChunkHeader header(chunk);
    const std::uint32_t index = header.link();
    Head head = head_.load(std::memory_order_relaxed);
    do {
        header.setLink(head.index);
    } while (!head_.compare_exchange_weak(head, {index, head.changes + 1}));
}

void* ChunkStack::pop(const LockfreeStackPoolImpl& pool) {
    Head head = head_.load();
    while (head.index != 0) {
        void* const chunk = pool.deref(head.index);
        ChunkHeader header(chunk);
        if (head_.compare_exchange_weak(head, {header.link(), head.changes + 1})) {
            header.setLink(head.index);
            return chunk;
        }
    }
    return nullptr;
}

LockfreeStackPoolImpl* LockfreeStackPoolImpl::create(unsigned sizeL2, Policy policy) {
    const std::uint64_t requested = std::uint64_t{1} << std::min(sizeL2, 63U);
    if (sizeL2 > kMaxPoolSizeL2) {
        AUF_LOG(g_aufLog, LL_Debug4, "createPool: Too large pool requested, %u bytes\n", requested);
        return nullptr;
    }
    const auto size = static_cast<std::uint32_t>(requested);
    if (size < sizeof(ArenaHeader) + kRecordSpace) {
        AUF_LOG(g_aufLog, LL_Debug4, "createPool: Too small pool requested, %u bytes\n", size);
        return nullptr;
    }
    void* const arena = qel::allocAutoWired(size);
    if (!arena) {
        AUF_LOG(g_aufLog, LL_Debug4, "createPool: Out of memory, %u bytes requested\n", size);
        return nullptr;
    }
    auto* const header = new (arena) ArenaHeader{sizeL2};
    return new (header + 1) LockfreeStackPoolImpl(size - std::uint32_t{sizeof(ArenaHeader)}, policy);
}

void LockfreeStackPoolImpl::operator delete(void* record) {
    ArenaHeader* const header = static_cast<ArenaHeader*>(record) - 1;
    qel::freeAutoWired(header, std::size_t{1} << header->sizeL2);
}

void* LockfreeStackPoolImpl::allocate(std::size_t size) {
    if (size == 0) return emptyAllocation();
    const unsigned bin = LockfreeStackPool::binForSize(size);
    if (bin < kBinCount) return allocateBin(bin);

    if (policy_ != Policy::kFatal) return nullptr;
    if (size >= std::size_t{1} << kMaxPoolSizeL2) {
        VANTREL_FATAL(g_aufLog, kAllocationTooLarge, "LockfreeStackPoolImpl: safe allocation failed (1)\n");
    }
    VANTREL_FATAL(g_aufLog, kAllocationTooLarge, "LockfreeStackPoolImpl: safe allocation failed (2)\n");
}

void* LockfreeStackPoolImpl::allocateBin(unsigned bin) {
    if (bin >= kBinCount) {
        AUF_LOG(g_aufLog, LL_Debug4, "Uhm. Crazy bin requested to allocateBin, check calls to binForSize.\n");
        AUF_LOG(g_aufLog, LL_Debug4, "No allocation performed.\n");
        return nullptr;
    }
    void* chunk = bins_[bin].pop(*this);
    if (!chunk) chunk = carve(bin);
    if (chunk) {
        incrementRef();
    } else if (policy_ == Policy::kFatal) {
        reportExhaustion();
    }
    return chunk;
}

void* LockfreeStackPoolImpl::carve(unsigned bin) {
    std::uint32_t marker = marker_.load(std::memory_order_relaxed);
    do {
        if (marker + chunkSize(bin) > end_) return nullptr;
    } while (!marker_.compare_exchange_weak(marker, marker + chunkSize(bin), std::memory_order_relaxed));

    void* const chunk = deref(marker / kUnit);
    ChunkHeader(chunk).set(bin, marker / kUnit);
    return chunk;
}

void LockfreeStackPoolImpl::deallocate(void* chunk) {
    if (!chunk || chunk == emptyAllocation()) return;
    const ChunkHeader header(chunk);
    auto* const pool = reinterpret_cast<LockfreeStackPoolImpl*>(static_cast<std::byte*>(chunk) -
                                                                std::size_t{header.link()} * kUnit);
    pool->bins_[header.bin()].push(chunk);
    intrusive_ptr_release(pool);
}

void LockfreeStackPoolImpl::reportExhaustion() const {
    constexpr std::uint32_t kMaxDumpSize = 16384;

    // The first thread ends the process; the others must not mix their reports into its own.
    static std::atomic_flag reported;
    while (reported.test_and_set()) qel::sleep(qel::internal::kUsPerSecond);

    const std::uint32_t marker = marker_;
    const std::uint32_t size = std::min(marker, kMaxDumpSize);
    AUF_LOG(g_aufLog, LL_Debug4,
            "LockfreeStackPoolImp: safe allocation failed! Dumping %u bytes of pool contents:\n", size);
    qel::internal::dumpMemory(deref((marker - size) / kUnit), size);
    VANTREL_FATAL(g_aufLog, kOutOfMessageMemory, "LockfreeStackPoolImp: safe allocation failed\n");
}

}  // namespace auf
