// Pointers to objects that count their own references.
//
// Any thread may copy, drop and lock pointers to one object at once; a single pointer variable is no more
// thread-safe than an int. The object is destroyed by whichever thread lets go of it last.
#pragma once

#include <concepts>
#include <cstddef>
#include <utility>

#include "qel/api.hpp"

namespace auf {

// What an object shares with its weak pointers.
struct WeakAuxiliary;

// Always a virtual base, so that an object with many interfaces has one count. To implement it, derive
// from auf::Object (auf/object.hpp).
class VANTREL_API IReferenceCountable {
public:
    virtual ~IReferenceCountable() = default;

    // Returns the new count.
    virtual int incrementRef() const = 0;
    // Returns whether the caller must now destroy the object.
    virtual bool decrementRef() const = 0;
    virtual int refCount() const = 0;
    // Made on first use. Null when the object is dying, or the library's global pool cannot supply it.
    virtual WeakAuxiliary* weakAuxiliary() const = 0;
    // The part of decrementRef that follows the count reaching 0, with the same result.
    virtual bool releaseWeakHold() const = 0;
    // Adds a reference unless the count is 0.
    virtual bool tryIncrementRef() const = 0;
    // Called just before the destructor, while the whole object still exists.
    virtual void preDestroy() = 0;
};

// Releasing null does nothing.
VANTREL_API void intrusive_ptr_add_ref(const IReferenceCountable* object);
VANTREL_API void intrusive_ptr_release(const IReferenceCountable* object);
VANTREL_API int intrusive_ptr_count(const IReferenceCountable* object);

// Creating a record adds no reference to it. Locking one adds a reference to its object, if that lives.
VANTREL_API WeakAuxiliary* weak_intrusive_ptr_create(const IReferenceCountable* object);
VANTREL_API void weak_intrusive_ptr_add_ref(WeakAuxiliary* record);
VANTREL_API void weak_intrusive_ptr_release(WeakAuxiliary* record);
VANTREL_API bool weak_intrusive_ptr_lock(WeakAuxiliary* record);

// Holds one reference to a T, which implements IReferenceCountable, and drops it when destroyed or
// reassigned. The object lives as long as any pointer to it does.
template <typename T>
class IntrusivePtr {
public:
    constexpr IntrusivePtr() = default;
    constexpr IntrusivePtr(std::nullptr_t) {}

    // Adds a reference, as in `[self = IntrusivePtr(this)]`. For a new object use makeIntrusive.
    explicit IntrusivePtr(T* object) : object_(object) {
        if (object_) intrusive_ptr_add_ref(object_);
    }

    // Takes over a reference that the caller holds, such as a new object's first.
    [[nodiscard]] static IntrusivePtr adopt(T* object) {
        IntrusivePtr pointer;
        pointer.object_ = object;
        return pointer;
    }

    IntrusivePtr(const IntrusivePtr& other) : IntrusivePtr(other.object_) {}
    IntrusivePtr(IntrusivePtr&& other) noexcept : object_(other.detach()) {}

    template <typename U>
        requires std::convertible_to<U*, T*>
    IntrusivePtr(IntrusivePtr<U> other) : object_(other.detach()) {}

    ~IntrusivePtr() {
        if (object_) intrusive_ptr_release(object_);
    }

    IntrusivePtr& operator=(IntrusivePtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    void reset() { *this = nullptr; }

    // Leaves the reference to the caller.
    [[nodiscard]] T* detach() { return std::exchange(object_, nullptr); }

    T* get() const { return object_; }
    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    template <typename U>
    bool operator==(const IntrusivePtr<U>& other) const {
        return object_ == other.get();
    }
    bool operator==(std::nullptr_t) const { return object_ == nullptr; }

private:
    T* object_ = nullptr;
};

// Creates a T with `new`, whose count starts at the creator's 1, and hands that reference to the pointer.
template <typename T, typename... Args>
[[nodiscard]] IntrusivePtr<T> makeIntrusive(Args&&... args) {
    return IntrusivePtr<T>::adopt(new T(std::forward<Args>(args)...));
}

// Names an object without keeping it alive. An object's first weak pointer needs a running library; without
// one it is empty.
template <typename T>
class WeakIntrusivePtr {
public:
    constexpr WeakIntrusivePtr() = default;
    WeakIntrusivePtr(T* object) : WeakIntrusivePtr(weak_intrusive_ptr_create(object), object) {}
    WeakIntrusivePtr(const IntrusivePtr<T>& object) : WeakIntrusivePtr(object.get()) {}
    WeakIntrusivePtr(const WeakIntrusivePtr& other) : WeakIntrusivePtr(other.record_, other.object_) {}

    ~WeakIntrusivePtr() {
        if (record_) weak_intrusive_ptr_release(record_);
    }

    WeakIntrusivePtr& operator=(WeakIntrusivePtr other) noexcept {
        std::swap(record_, other.record_);
        std::swap(object_, other.object_);
        return *this;
    }

    void reset() { *this = WeakIntrusivePtr(); }

    // Null once the last strong reference has gone.
    IntrusivePtr<T> lock() const {
        return record_ && weak_intrusive_ptr_lock(record_) ? IntrusivePtr<T>::adopt(object_) : nullptr;
    }

private:
    WeakIntrusivePtr(WeakAuxiliary* record, T* object) : record_(record), object_(object) {
        if (record_) weak_intrusive_ptr_add_ref(record_);
    }

    WeakAuxiliary* record_ = nullptr;
    T* object_ = nullptr;
};

}  // namespace auf
