// Named mutexes, for use with std::lock_guard.
//
// The name is what diagnostics show, and must outlive the mutex. Locking one twice on one thread may
// deadlock unless it is recursive.
#pragma once

#include "qel/api.hpp"

namespace auf {
namespace internal {

struct MutexCoreImp;

// What both kinds share. Only the thread that locked it may unlock it, and none may hold it when it is
// destroyed.
class VANTREL_API MutexCore {
public:
    MutexCore(const char* name, bool recursive, bool checked);
    ~MutexCore();
    MutexCore(const MutexCore&) = delete;
    MutexCore& operator=(const MutexCore&) = delete;

    bool isGood() const;
    bool checkInvariant() const { return true; }

    void lock();
    [[nodiscard]] bool tryLock();
    void unlock();

    // Always true for an unchecked mutex.
    bool lockedByCurrentThread() const;

    const char* name() const;
    bool checked() const;
    MutexCoreImp* getImp() const { return imp_; }

private:
    MutexCoreImp* const imp_;
};

}  // namespace internal

// Knows its owner, and reports to the mutex diagnostics when they run. The usual choice.
class CheckedMutex : public internal::MutexCore {
public:
    explicit CheckedMutex(const char* name, bool recursive = false) : MutexCore(name, recursive, true) {}

    static constexpr bool hasDeadlockDetection() { return true; }
    internal::MutexCoreImp* getMutexCoreImp() const { return getImp(); }
};

// The system's lock and no more, for what the diagnostics themselves rely on.
class UncheckedMutex : public internal::MutexCore {
public:
    explicit UncheckedMutex(const char* name, bool recursive = false) : MutexCore(name, recursive, false) {}

    static constexpr bool hasDeadlockDetection() { return false; }
};

}  // namespace auf
