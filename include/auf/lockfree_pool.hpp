// Memory that real-time threads can allocate and free: no lock, no system call.
//
// Any number of threads may use a pool or a stack at once.
#pragma once

#include <cstddef>

#include "auf/shared_ptr.hpp"

namespace auf {

class LockfreeStackPoolImpl;

// The largest arena, 2^26 bytes; asking for more gives a pool that is not good.
inline constexpr unsigned kMaxPoolSizeL2 = 26;

// A fixed arena, carved into chunks whose sizes are powers of two. A freed chunk serves only later
// allocations of its own size class. The arena lasts until this handle and the last chunk are gone.
class VANTREL_API LockfreeStackPool {
public:
    // What becomes of an allocation that cannot be served.
    enum class AllocationPolicy { kFatal = 0, kReturnNull = 1 };

    // Where the pool's free bytes lie.
    struct Stats {
        unsigned totalFreeBytes;
        unsigned binFreeBytes;     // in chunks that have been freed
        unsigned markerFreeBytes;  // never used yet
    };

    // An arena of 2^sizeL2 bytes, at least 512. A pool that is not good allocates nothing.
    explicit LockfreeStackPool(unsigned sizeL2 = kMaxPoolSizeL2,
                               AllocationPolicy policy = AllocationPolicy::kReturnNull);
    ~LockfreeStackPool();
    LockfreeStackPool(const LockfreeStackPool&) = delete;
    LockfreeStackPool& operator=(const LockfreeStackPool&) = delete;

    bool isGood() const { return impl_ != nullptr; }
    bool checkInvariant() const { return true; }
    unsigned size() const { return size_; }
    AllocationPolicy getAllocationPolicy() const;
    LockfreeStackPoolImpl* impl() const { return impl_; }

    // Aligned to 16 bytes. A size of 0 gives a pointer that is not null and may only be freed.
    [[nodiscard]] void* allocate(std::size_t size);

    // The size class that holds `size` bytes: class b has 2^(b+4) - 8. There are 22.
    static unsigned binForSize(std::size_t size);

    // A chunk of that class. Its index, which is never 0 and fits 22 bits, is stored unless `index` is null.
    [[nodiscard]] void* allocateBin(unsigned bin, unsigned* index);
    void* deref(unsigned index) const;

    // Diagnostics, which are exact only while no other thread uses the pool.
    void stats(Stats& stats) const;
    void dump() const;

    // For a pool whose chunks should all be free. Logs what it finds, and returns false for corruption.
    bool check() const;
    bool checkConsistency() const { return check(); }

private:
    LockfreeStackPoolImpl* impl_;
    unsigned size_;
};

// Gives a chunk back to whichever pool it came from. Null is ignored.
VANTREL_API void lockfreeStackPoolDeallocate(void* chunk);

// A stack of equally sized chunks of one pool. Copies share it. Chunks still on it at its end stay allocated.
class VANTREL_API LockfreeStack {
public:
    LockfreeStack(LockfreeStackPool& pool, std::size_t elementSize);

    bool isGood() const { return static_cast<bool>(core_); }
    bool checkInvariant() const { return true; }

    // From and to the pool, not the stack.
    [[nodiscard]] void* allocate();
    void deallocate(void* chunk) { lockfreeStackPoolDeallocate(chunk); }

    // The chunk must come from allocate. Its contents are left alone.
    void push(void* chunk);
    // Null when the stack is empty.
    [[nodiscard]] void* pop();
    bool empty() const;

private:
    struct Core;
    SharedPtr<Core> core_;
};

// The pool behind posted calls, timers and weak pointers. Null while the library is stopped.
VANTREL_API LockfreeStackPool* globalLockfreePool();

struct VANTREL_API LockfreePacker {
    // From the global pool. Null when that is exhausted, or the library is stopped. Any thread may free a
    // chunk, as lockfreeStackPoolDeallocate does.
    [[nodiscard]] static void* allocMem(std::size_t size);
    static void freeMem(void* chunk);
};

// Read at start. This bounds how many calls can be queued on pools and strands at once: some 3000 small ones
// by default. Posting one more is fatal.
extern VANTREL_API unsigned g_configGlobalLockfreeStackPoolSizeL2;

// Unless this is 0, LockfreeStackPool::check also fails for chunks that are still allocated.
extern VANTREL_API unsigned g_configLockfreeStackPoolCheckAssertsForLeaks;

namespace internal {

// LockfreePacker's functions, as weak records use them.
VANTREL_API void* weak_referencable_alloc_aux(std::size_t size);
VANTREL_API void weak_referencable_dealloc_aux(void* chunk);

}  // namespace internal
}  // namespace auf
