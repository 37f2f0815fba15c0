// The inside of a named mutex, and where the mutex diagnostics attach to it.
#pragma once

#include <atomic>

#include "auf/lockfree/user_counted_ptr.hpp"
#include "auf/mutex.hpp"
#include "qel/sync.hpp"

namespace auf::internal {

// Only the holder writes the owner, the count and the slot. Diagnostics read the owner and the count at any
// time, and a destructor waits while the deadlock monitor reads them.
struct MutexCoreImp {
    static constexpr unsigned kNone = 0xFFFFFFFF;
    static constexpr unsigned kGoodMarker = 0xCAFEBABE;

    qel::WinMutex mutex;
    const char* name = nullptr;
    std::atomic<unsigned> owner = kNone;
    unsigned goodMarker = 0;
    std::atomic<unsigned> lockCount = 0;
    unsigned waitSlot = kNone;
    bool checked = false;
    bool recursive = false;
    std::atomic<bool> broken = false;  // A lock has been refused, so not every unlock comes from the owner.
};

// Watches the order in which each thread takes checked mutexes.
class IMutexOrderObserver {
public:
    virtual void locking(MutexCoreImp& mutex, unsigned thread) = 0;
    virtual void unlocking(MutexCoreImp& mutex, unsigned thread) = 0;
    virtual void forget(MutexCoreImp& mutex) = 0;

protected:
    ~IMutexOrderObserver() = default;
};

extern UserCountedPtr<IMutexOrderObserver> g_mutexOrderer;

}  // namespace auf::internal
