#include <windows.h>

#include "platform/system/system_library.hpp"
#include "qel/sync.hpp"
#include "qel/sysinfo.hpp"

namespace qel {
namespace {

static_assert(sizeof(WinMutex::storage) == sizeof(CRITICAL_SECTION));

struct SrwLockSupport {
    void(WINAPI* initialize)(SRWLOCK*);
    void(WINAPI* acquire)(SRWLOCK*);
    void(WINAPI* release)(SRWLOCK*);
    BOOLEAN(WINAPI* tryAcquire)(SRWLOCK*);
};

// Filled before the first slim lock exists, so locking need not ask whether it has been.
constinit SrwLockSupport g_srw = {};

bool hasSlimLocks() {
    static const bool kAvailable =
        priv::sysInfoIsWindowsVer(10, 0) &&
        internal::findEntryPoints(L"kernel32.dll", {{"InitializeSRWLock", g_srw.initialize},
                                                    {"AcquireSRWLockExclusive", g_srw.acquire},
                                                    {"ReleaseSRWLockExclusive", g_srw.release},
                                                    {"TryAcquireSRWLockExclusive", g_srw.tryAcquire}});
    return kAvailable;
}

CRITICAL_SECTION* section(WinMutex& mutex) { return reinterpret_cast<CRITICAL_SECTION*>(mutex.storage); }
SRWLOCK* slimLock(WinMutex& mutex) { return reinterpret_cast<SRWLOCK*>(mutex.storage); }

}  // namespace

bool mutexCreate(WinMutex& mutex, bool recursive, const char* /*name*/) {
    mutex.isCriticalSection = recursive || !hasSlimLocks();
    mutex.isCriticalSection ? InitializeCriticalSection(section(mutex)) : g_srw.initialize(slimLock(mutex));
    return true;
}

void mutexDestroy(WinMutex& mutex) {
    if (mutex.isCriticalSection) DeleteCriticalSection(section(mutex));
}

void mutexLock(WinMutex& mutex) {
    mutex.isCriticalSection ? EnterCriticalSection(section(mutex)) : g_srw.acquire(slimLock(mutex));
}

bool mutexTryLock(WinMutex& mutex) {
    return mutex.isCriticalSection ? TryEnterCriticalSection(section(mutex))
                                   : g_srw.tryAcquire(slimLock(mutex));
}

void mutexUnlock(WinMutex& mutex) {
    mutex.isCriticalSection ? LeaveCriticalSection(section(mutex)) : g_srw.release(slimLock(mutex));
}

}  // namespace qel
