// Ownership of anything that a C function releases.
#pragma once

#include <memory>

#include "qel/memory.hpp"

namespace qel::internal {

template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* resource) const {
        Release(resource);
    }
};

// As in `using OwnedKey = Owned<EVP_PKEY, EVP_PKEY_free>`.
template <typename T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

// A block from memMalloc.
template <typename T>
using OwnedMemory = Owned<T, memFree>;

}  // namespace qel::internal
