#include <algorithm>
#include <bit>
#include <climits>

#include "auf/lockfree/pool_impl.hpp"

namespace auf {

unsigned g_configLockfreeStackPoolCheckAssertsForLeaks = 0;

LockfreeStackPool::LockfreeStackPool(unsigned sizeL2, AllocationPolicy policy)
    : impl_(LockfreeStackPoolImpl::create(sizeL2, policy)),
      size_(sizeL2 < sizeof(unsigned) * CHAR_BIT ? 1U << sizeL2 : 0) {}

LockfreeStackPool::~LockfreeStackPool() { intrusive_ptr_release(impl_); }

LockfreeStackPool::AllocationPolicy LockfreeStackPool::getAllocationPolicy() const {
    return impl_ ? impl_->policy() : AllocationPolicy::kReturnNull;
}

unsigned LockfreeStackPool::binForSize(std::size_t size) {
    constexpr std::size_t kUnit = LockfreeStackPoolImpl::kUnit;
    // The index of the unit that holds the last byte, in a form that cannot overflow.
    const std::size_t lastUnit =
        size / kUnit + (size % kUnit + LockfreeStackPoolImpl::kChunkHeaderSize - 1) / kUnit;
    return static_cast<unsigned>(std::bit_width(lastUnit));
}

void* LockfreeStackPool::allocate(std::size_t size) { return impl_ ? impl_->allocate(size) : nullptr; }

void* LockfreeStackPool::allocateBin(unsigned bin, unsigned* index) {
    void* const chunk = impl_ ? impl_->allocateBin(bin) : nullptr;
    if (chunk && index) *index = LockfreeStackPoolImpl::indexOf(chunk);
    return chunk;
}

void* LockfreeStackPool::deref(unsigned index) const { return impl_ ? impl_->deref(index) : nullptr; }
void LockfreeStackPool::stats(Stats& stats) const { stats = impl_ ? impl_->stats() : Stats{}; }
bool LockfreeStackPool::check() const { return !impl_ || impl_->check(); }

void LockfreeStackPool::dump() const {
    if (impl_) impl_->dump();
}

void lockfreeStackPoolDeallocate(void* chunk) { LockfreeStackPoolImpl::deallocate(chunk); }

struct LockfreeStack::Core {
    IntrusivePtr<LockfreeStackPoolImpl> pool;
    unsigned bin;
    ChunkStack chunks;
};

LockfreeStack::LockfreeStack(LockfreeStackPool& pool, std::size_t elementSize)
    : core_(pool.isGood()
                ? new Core{IntrusivePtr(pool.impl()), LockfreeStackPool::binForSize(elementSize), {}}
                : nullptr) {}

void* LockfreeStack::allocate() { return core_ ? core_->pool->allocateBin(core_->bin) : nullptr; }
void LockfreeStack::push(void* chunk) { core_->chunks.push(chunk); }
void* LockfreeStack::pop() { return core_ ? core_->chunks.pop(*core_->pool) : nullptr; }
bool LockfreeStack::empty() const { return !core_ || core_->chunks.top() == 0; }

}  // namespace auf
