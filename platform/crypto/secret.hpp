// Memory for keys and plain text, which is overwritten with zeros before it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qel/api.hpp"

namespace qel::internal {

// Through a volatile pointer, so that the compiler cannot drop the writes as dead.
inline void wipe(void* data, std::size_t length) {
    auto* volatile bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = 0;
}

template <typename T>
struct WipingAllocator : std::allocator<T> {
    WipingAllocator() = default;
    template <typename U>
    explicit WipingAllocator(const WipingAllocator<U>& /*other*/) {}

    void deallocate(T* data, std::size_t count) {
        wipe(data, count * sizeof(T));
        std::allocator<T>::deallocate(data, count);
    }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace qel::internal
