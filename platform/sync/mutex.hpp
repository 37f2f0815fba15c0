// The mutex of the platform layer, which lies below auf's named ones.
#pragma once

#include "qel/sync.hpp"

namespace qel::internal {

class Mutex {
public:
    explicit Mutex(const char* name, bool recursive = false) { mutexCreate(mutex_, recursive, name); }
    ~Mutex() { mutexDestroy(mutex_); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { mutexLock(mutex_); }
    bool tryLock() { return mutexTryLock(mutex_); }
    void unlock() { mutexUnlock(mutex_); }

private:
    WinMutex mutex_;
};

// Holds a mutex for its scope, for one whose life the owner manages with mutexCreate and mutexDestroy.
class WinMutexLock {
public:
    explicit WinMutexLock(WinMutex& mutex) : mutex_(mutex) { mutexLock(mutex_); }
    ~WinMutexLock() { mutexUnlock(mutex_); }
    WinMutexLock(const WinMutexLock&) = delete;
    WinMutexLock& operator=(const WinMutexLock&) = delete;

private:
    WinMutex& mutex_;
};

}  // namespace qel::internal
