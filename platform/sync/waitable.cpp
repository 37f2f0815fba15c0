/*
 * Implements semaphores, auto-reset events and flags on Win32 kernel objects. Semaphores and
 * events keep the bare handle in the caller's pointer, while a flag is a heap record that joins an
 * event to a mutex and a bool. In each case null means that the object does not exist. Waits take
 * microseconds, go through one helper and give false on a timeout or a null handle.
 */
#include <windows.h>

#include <climits>
#include <mutex>
#include <new>
#include <utility>

#include "platform/core/fatal.hpp"
#include "platform/core/log.hpp"
#include "platform/sync/mutex.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/handle.hpp"
#include "qel/sync.hpp"

namespace qel {
namespace {

// kWaitForever is tested before the division, which would turn it into a finite wait. Other times
// are cut to whole milliseconds: 1500 waits for 1 ms, and 999 only polls.
bool waitFor(HANDLE handle, unsigned us) {
    return handle && WaitForSingleObject(handle, us == kWaitForever ? INFINITE : us / internal::kUsPerMs) !=
                         WAIT_TIMEOUT;
}

void destroy(HANDLE& handle) {
    if (handle) CloseHandle(std::exchange(handle, nullptr));
}

}  // namespace

// The count starts at 0, so a wait blocks until the first post. A failure leaves handle as it was.
bool semaCreate(void*& handle, const char* /*name*/) {
    const HANDLE semaphore = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    if (semaphore) handle = semaphore;
    return semaphore != nullptr;
}

void semaDestroy(void*& handle) { destroy(handle); }
bool semaGood(void* const& handle) { return handle != nullptr; }
void semaPost(void*& handle) { ReleaseSemaphore(handle, 1, nullptr); }
bool semaWait(void*& handle, unsigned us) { return waitFor(handle, us); }

// Auto-reset: one post lets one waiter through, and posts to an event that is still set merge into
// one.
bool eventCreate(void*& handle, const char* /*name*/) {
    handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return handle != nullptr;
}

void eventDestroy(void*& handle) { destroy(handle); }
bool eventGood(void* const& handle) { return handle != nullptr; }
bool eventWait(void*& handle, unsigned us) { return waitFor(handle, us); }

void eventPost(void*& handle) {
    if (!handle) VANTREL_FATAL(g_qelLog, kNullEvent, "Fatal error: ioEventSem == 0\n");
    SetEvent(handle);
}

// What a flag points to. raised follows the state of the event and changes only under the mutex.
struct FlagImpl {
    // A critical section, which unlike a slim lock may be freed the moment that another thread has left it.
    internal::Mutex mutex{"FlagImpl", true};
    // Manual reset, so a raised flag lets every waiter through until it is released.
    internal::OwnedHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    bool raised = false;
};

// A record without an event is destroyed again, which nulls flag: the caller gets a complete flag
// or null.
bool flagCreate(FlagImpl*& flag, const char* /*name*/) {
    flag = new (std::nothrow) FlagImpl;
    if (!flagGood(flag)) flagDestroy(flag);
    return flag != nullptr;
}

void flagDestroy(FlagImpl*& flag) {
    // Declared before the lock, so that it is destroyed after it: the mutex must be released
    // before its memory is freed.
    const std::unique_ptr<FlagImpl> record(flag);
    if (!record) return;
    // The thread whose raise has just woken the caller may still hold the lock.
    const std::lock_guard lock(record->mutex);
    flag = nullptr;
}

bool flagGood(FlagImpl* const& flag) { return flag && flag->event; }

bool flagRaise(FlagImpl*& flag) {
    if (!flag) return false;
    const std::lock_guard lock(flag->mutex);
    // Only the call that takes the flag from lowered to raised gets true.
    if (std::exchange(flag->raised, true)) return false;
    SetEvent(flag->event.get());
    return true;
}

void flagRelease(FlagImpl*& flag) {
    if (!flag) return;
    const std::lock_guard lock(flag->mutex);
    if (std::exchange(flag->raised, false)) ResetEvent(flag->event.get());
}

// Waits without the mutex, which flagRaise needs to set the event. A successful wait leaves the
// flag raised.
bool flagWait(FlagImpl*& flag, unsigned us) { return flag && waitFor(flag->event.get(), us); }

}  // namespace qel
