// The system's locks and waitable objects. Any thread may call these, at any time.
//
// These are the bare forms; auf/mutex.hpp and auf/event.hpp have the classes that own them. The names
// that the create functions take only document the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qel/api.hpp"

namespace qel {

// Waits are given in microseconds and rounded down to milliseconds, so one under 1000 only polls.
// They return false when the time ran out, and for an object that does not exist.
inline constexpr unsigned kWaitForever = 0xFFFFFFFF;

// A slim lock where that will do, else a critical section. It must not move while it exists.
struct WinMutex {
    alignas(void*) std::byte storage[4 * sizeof(void*) + 8];
    bool isCriticalSection;
};

// Locking a mutex twice on one thread may deadlock unless it is recursive. Creation always succeeds.
// The caller owns the storage and destroys it once, when no thread holds or waits for the lock; only the
// thread that locked it may unlock it.
VANTREL_API bool mutexCreate(WinMutex& mutex, bool recursive, const char* name);
VANTREL_API void mutexDestroy(WinMutex& mutex);
VANTREL_API void mutexLock(WinMutex& mutex);
VANTREL_API bool mutexTryLock(WinMutex& mutex);
VANTREL_API void mutexUnlock(WinMutex& mutex);

// The handles and flags below belong to the caller, who destroys each once, after the last post or wait on
// it has returned. When create fails it returns false and leaves no object to destroy; destroying a null one
// does nothing. Good says whether the handle holds a live object.

// A semaphore, starting at 0. Destroying it nulls the handle.
VANTREL_API bool semaCreate(void*& handle, const char* name);
VANTREL_API void semaDestroy(void*& handle);
VANTREL_API bool semaGood(void* const& handle);
VANTREL_API void semaPost(void*& handle);
VANTREL_API bool semaWait(void*& handle, unsigned us);

// An event that resets itself when it ends a wait. Posting through a null handle is fatal.
VANTREL_API bool eventCreate(void*& handle, const char* name);
VANTREL_API void eventDestroy(void*& handle);
VANTREL_API bool eventGood(void* const& handle);
VANTREL_API void eventPost(void*& handle);
VANTREL_API bool eventWait(void*& handle, unsigned us);

// A flag ends every wait from when it is raised until it is released. Raising it again returns false.
struct FlagImpl;
VANTREL_API bool flagCreate(FlagImpl*& flag, const char* name);
VANTREL_API void flagDestroy(FlagImpl*& flag);
VANTREL_API bool flagGood(FlagImpl* const& flag);
VANTREL_API bool flagRaise(FlagImpl*& flag);
VANTREL_API void flagRelease(FlagImpl*& flag);
VANTREL_API bool flagWait(FlagImpl*& flag, unsigned us);

namespace priv {

// One integer for each thread, 0 until that thread sets it. Running out of slots is fatal.
class VANTREL_API TLSEntry {
public:
    TLSEntry();
    ~TLSEntry();
    TLSEntry(const TLSEntry&) = delete;
    TLSEntry& operator=(const TLSEntry&) = delete;

    // The calling thread's own value; get leaves the thread's last system error as it was.
    std::intptr_t get() const;
    void set(std::intptr_t value);

private:
    unsigned index_;
};

}  // namespace priv
}  // namespace qel
