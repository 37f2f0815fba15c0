// A service that exists while somebody uses it.
#pragma once

#include <mutex>

#include "auf/intrusive_ptr.hpp"
#include "auf/mutex.hpp"

namespace auf::internal {

// Any thread may use it. At most one instance is alive, though its predecessor may still be being destroyed.
template <typename T, typename Mutex = CheckedMutex>
class WeakSingleton {
public:
    explicit WeakSingleton(const char* mutexName) : creationMutex_(mutexName) {}

    // The instance, or null. It does not wait for one that is being made.
    IntrusivePtr<T> find() const {
        // Locking may run the destructor, which must not happen under the mutex.
        return copyOfInstance().lock();
    }

    // The instance, or else what `create` returns, which may be null.
    template <typename Create>
    IntrusivePtr<T> findOrCreate(Create create) {
        if (IntrusivePtr<T> existing = find()) return existing;
        const std::lock_guard creating(creationMutex_);
        if (IntrusivePtr<T> existing = find()) return existing;
        IntrusivePtr<T> created = create();
        remember(created.get());
        return created;
    }

    // The next user gets a new instance, even if this one lives on.
    void forget() { remember(nullptr); }

private:
    WeakIntrusivePtr<T> copyOfInstance() const {
        const std::lock_guard lock(instanceMutex_);
        return instance_;
    }

    void remember(T* instance) {
        const std::lock_guard lock(instanceMutex_);
        instance_ = instance;
    }

    Mutex creationMutex_;
    mutable UncheckedMutex instanceMutex_{"WeakSingleton"};
    WeakIntrusivePtr<T> instance_;
};

}  // namespace auf::internal
