// Random bytes from the system's cryptographic generator.
#pragma once

#include <cstdint>
#include <type_traits>

#include "qel/api.hpp"

namespace qel {

// A handle of the system's generator, or 0. An unsigned long where that holds a pointer, as on x86.
using PlatformRNGHandle =
    std::conditional_t<sizeof(unsigned long) >= sizeof(void*), unsigned long, unsigned long long>;

// Opens a generator into `handle`, which the caller then owns. Returns false, and leaves `handle` alone,
// when the system has none. One thread at a time may use a handle.
VANTREL_API bool platformRNGCreate(PlatformRNGHandle& handle);

// Closes the generator, if any, and sets the handle to 0.
VANTREL_API void platformRNGDestroy(PlatformRNGHandle& handle);

// Whether the handle holds a generator.
VANTREL_API bool platformRNGGood(const PlatformRNGHandle& handle);

// Fills the buffer. False, and the buffer is not to be used, for a handle without a generator, a null buffer,
// or a failure of the system's, which is logged. Nothing is asked of the system for a length of 0.
VANTREL_API bool platformRNGGetRandomBytes(const PlatformRNGHandle& handle, void* buffer, unsigned length);
VANTREL_API bool platformRNGGetRandomUint64(const PlatformRNGHandle& handle, std::uint64_t& out);

// Opens a generator for this call alone. Any thread may call it.
VANTREL_API bool fillFromOsEntropyPool(void* buffer, unsigned length);

}  // namespace qel
