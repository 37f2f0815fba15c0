// Thread-local values. The language's own are emulated by this toolchain: slow, and allocating on first use.
#pragma once

#include <cstdint>

#include "qel/sync.hpp"

namespace qel::internal {

// A pointer, an integer or a bool for each thread, zero until that thread sets it.
template <typename T>
class ThreadLocal {
public:
    // Sets the value until it goes out of scope. Scopes nest.
    class Scope {
    public:
        Scope(ThreadLocal& variable, T value) : variable_(variable), previous_(variable.get()) {
            variable.set(value);
        }
        ~Scope() { variable_.set(previous_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        T previous() const { return previous_; }

    private:
        ThreadLocal& variable_;
        const T previous_;
    };

    T get() const { return T(slot_.get()); }
    void set(T value) { slot_.set(std::intptr_t(value)); }

private:
    static_assert(sizeof(T) <= sizeof(std::intptr_t));  // NOLINT(bugprone-sizeof-expression): pointers too

    priv::TLSEntry slot_;
};

// The objects that each thread is in the middle of, to tell when one of them is being re-entered.
template <typename T>
class ActiveOnThread {
public:
    class Scope {
    public:
        Scope(ActiveOnThread& active, const T& object) : object_(&object), link_(active.innermost_, this) {}

    private:
        friend ActiveOnThread;

        const T* const object_;
        const typename ThreadLocal<const Scope*>::Scope link_;
    };

    bool contains(const T& object) const {
        for (const Scope* scope = innermost_.get(); scope; scope = scope->link_.previous()) {
            if (scope->object_ == &object) return true;
        }
        return false;
    }

private:
    ThreadLocal<const Scope*> innermost_;
};

}  // namespace qel::internal
