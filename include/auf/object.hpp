// Base classes for shared objects. Create them with makeIntrusive and hold them by IntrusivePtr.
#pragma once

#include <atomic>
#include <cstdarg>

#include "auf/intrusive_ptr.hpp"

namespace auf {

class ILogLinePrefix;

// A reference count for classes that do their own counting. Thread-safe.
class VANTREL_API RefCounter {
public:
    // Return the new count.
    int inc() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    int dec() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

    bool incUnlessZero();

    int count() const { return count_.load(std::memory_order_acquire); }
    bool unique() const { return count() == 1; }

private:
    std::atomic<int> count_ = 1;
};

// Counts references, starting with the creator's. Stopping the library does not wait for these objects, so
// this is the base of what has to outlive that wait: transports, timers, appenders. Otherwise use Object.
class VANTREL_API ReferenceCounted : public virtual IReferenceCountable {
public:
    ReferenceCounted(const ReferenceCounted&) = delete;
    ReferenceCounted& operator=(const ReferenceCounted&) = delete;

    int incrementRef() const override;
    bool decrementRef() const override;
    int refCount() const override;
    WeakAuxiliary* weakAuxiliary() const override;
    bool releaseWeakHold() const override;
    bool tryIncrementRef() const override;
    void preDestroy() override {}

protected:
    ReferenceCounted() = default;

private:
    mutable RefCounter references_;
    mutable std::atomic<WeakAuxiliary*> weakRecord_ = nullptr;
};

// The usual base class. Stopping the library waits, up to g_configMaxObjectWaitUs, until no Object is left.
class VANTREL_API Object : public ReferenceCounted {
public:
    Object();
    ~Object() override;

    // What legacy log hooks show before this object's lines. The prefix must outlive the object and the
    // delivery of those lines.
    ILogLinePrefix* loggingPrefix() const { return loggingPrefix_; }
    void setLoggingPrefix(ILogLinePrefix* prefix) { loggingPrefix_ = prefix; }

    // Logs a line about this object through the legacy interface (auf/log/legacy.hpp).
    VANTREL_PRINTF(3, 0) void logv(bool abort, const char* format, std::va_list arguments) const;

private:
    ILogLinePrefix* loggingPrefix_;
};

// For a class that may reach Object along several paths.
class VANTREL_API ManagedObject : public virtual Object {
public:
    ~ManagedObject() override { dtorCore(); }

protected:
    void dtorCore() {}
};

// The same as object->logv, so the object must not be null.
VANTREL_PRINTF(3, 4) VANTREL_API void objectLog(const Object* object, bool abort, const char* format, ...);

// For the host's own use, to decide which of its objectLog calls to make.
extern VANTREL_API int g_objectLogLevel;

// Set before the library stops. The wait is in microseconds, and also bounds the stop of networking.
extern VANTREL_API unsigned g_configMaxObjectWaitUs;
extern VANTREL_API bool g_objectCheckDisabled;  // Do not wait at all, but still list what is left.

// Diagnostics of the objects and posted calls that the stop waits for, all off by default. The last two are
// taken at each start and hold until the next; the first holds at once.
//
// Log each change of the count of live objects and calls.
extern VANTREL_API bool g_logObjectCountChanges;
// Give each object an id, and log its creation with a backtrace of the creating thread, and its destruction.
extern VANTREL_API bool g_logObjectIds;
// Give each object and call an id, so that the stop can list those that are still alive.
extern VANTREL_API bool g_logObjectLeaks;

// The last id given to an object and to a call. Ids start at 1 and are never 0.
extern VANTREL_API std::atomic<unsigned> g_nextObjectId;
extern VANTREL_API std::atomic<unsigned> g_nextCallId;

}  // namespace auf
