#include "auf/lockfree/global_pool.hpp"

#include <memory>

#include "auf/lockfree/user_counted_ptr.hpp"

namespace auf {
namespace {

constinit internal::UserCountedPtr<LockfreeStackPool> g_globalPool;

}  // namespace

unsigned g_configGlobalLockfreeStackPoolSizeL2 = 18;

bool internal::startGlobalPool() {
    auto pool = std::make_unique<LockfreeStackPool>(g_configGlobalLockfreeStackPoolSizeL2);
    if (!pool->isGood()) return false;
    g_globalPool.publish(pool.release());
    return true;
}

void internal::stopGlobalPool() { delete g_globalPool.withdraw(); }

IntrusivePtr<LockfreeStackPoolImpl> internal::shareGlobalPool() {
    const auto pool = g_globalPool.use();
    return IntrusivePtr(pool ? pool->impl() : nullptr);
}

LockfreeStackPool* globalLockfreePool() { return g_globalPool.peek(); }

void* LockfreePacker::allocMem(std::size_t size) {
    const auto pool = g_globalPool.use();
    return pool ? pool->allocate(size) : nullptr;
}

void LockfreePacker::freeMem(void* chunk) { lockfreeStackPoolDeallocate(chunk); }

void* internal::weak_referencable_alloc_aux(std::size_t size) { return LockfreePacker::allocMem(size); }
void internal::weak_referencable_dealloc_aux(void* chunk) { LockfreePacker::freeMem(chunk); }

}  // namespace auf
