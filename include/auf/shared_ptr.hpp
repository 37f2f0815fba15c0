// Shared ownership of data that has no count of its own. Whichever module drops the last copy, the data is
// freed by the one that allocated it. The threading rules are those of IntrusivePtr.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "auf/object.hpp"

namespace auf {
namespace internal {

class SharedBlock {
public:
    virtual void dispose() = 0;
    virtual void destroy() = 0;
    virtual void reserved() {}

    void addRef() {
        weakCount_.inc();
        useCount_.inc();
    }

    void release() {
        if (useCount_.dec() == 0) dispose();
        if (weakCount_.dec() == 0) destroy();
    }

protected:
    explicit SharedBlock(const void* data) : data_(data) {}
    ~SharedBlock() = default;

    RefCounter weakCount_;
    const void* const data_;
    RefCounter useCount_;
};

template <typename T, bool kIsArray>
class SharedBlockFor final : public SharedBlock {
public:
    explicit SharedBlockFor(T* data) : SharedBlock(static_cast<const void*>(data)) {}

    void dispose() override {
        const auto* const data = static_cast<const T*>(data_);
        kIsArray ? delete[] data : delete data;
    }
    void destroy() override { delete this; }
};

}  // namespace internal

// Copies share one T; the last one to go deletes it.
template <typename T>
class SharedPtr {
public:
    constexpr SharedPtr() = default;

    // Takes over an object from `new`.
    explicit SharedPtr(T* data)
        : data_(data), block_(data ? new internal::SharedBlockFor<T, false>(data) : nullptr) {}

    // Takes over an array from `new[]`.
    [[nodiscard]] static SharedPtr adoptArray(T* data) {
        SharedPtr pointer;
        pointer.data_ = data;
        if (data) pointer.block_ = new internal::SharedBlockFor<T, true>(data);
        return pointer;
    }

    SharedPtr(const SharedPtr& other) : data_(other.data_), block_(other.block_) {
        if (block_) block_->addRef();
    }

    ~SharedPtr() {
        if (block_) block_->release();
    }

    SharedPtr& operator=(SharedPtr other) noexcept {
        std::swap(data_, other.data_);
        std::swap(block_, other.block_);
        return *this;
    }

    void reset() { *this = SharedPtr(); }

    T* get() const { return data_; }
    T& operator*() const { return *data_; }
    T* operator->() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T* data_ = nullptr;
    internal::SharedBlock* block_ = nullptr;
};

// A shared array that knows its size, which is 0 for a null one.
template <typename T>
class SharedArray {
public:
    constexpr SharedArray() = default;

    // Takes over an array from `new[]`.
    SharedArray(T* data, std::size_t size) : data_(SharedPtr<T>::adoptArray(data)), size_(data ? size : 0) {}

    void reset() { *this = SharedArray(); }

    T* get() const { return data_.get(); }
    std::size_t size() const { return size_; }
    T* begin() const { return get(); }
    T* end() const { return get() + size_; }
    T& operator[](std::size_t index) const { return get()[index]; }
    explicit operator bool() const { return get() != nullptr; }

private:
    SharedPtr<T> data_;
    std::size_t size_ = 0;
};

// A text crosses the interface with its terminator, which the size counts. An empty one is a null array.
inline SharedArray<char> toSharedArray(std::string_view text) {
    if (text.empty()) return {};
    const SharedArray<char> array(new char[text.size() + 1], text.size() + 1);
    *std::ranges::copy(text, array.get()).out = '\0';
    return array;
}

}  // namespace auf
