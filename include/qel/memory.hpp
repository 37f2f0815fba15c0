// The library's heap, and bounded copies. Any thread may call these, at any time.
//
// A host may be linked against another C runtime than the DLL, so memory that passes between the two
// is allocated and freed through these functions. Every allocation gives null when it fails, and
// every free ignores null.
#pragma once

#include <cstddef>

#include "qel/api.hpp"

namespace qel {

// The C runtime's malloc, realloc and free.
[[nodiscard]] VANTREL_API void* memMalloc(std::size_t size);
[[nodiscard]] VANTREL_API void* memRealloc(void* block, std::size_t size);
VANTREL_API void memFree(void* block);

// The global operator new and operator delete.
[[nodiscard]] VANTREL_API void* callOperatorNew(std::size_t size);
VANTREL_API void callOperatorDelete(void* block);

// A block whose address is a multiple of `alignment`, a power of two, and at least of the size of a
// pointer. Only memMalignFree can free it.
[[nodiscard]] VANTREL_API void* memMalign(std::size_t alignment, std::size_t size);
VANTREL_API void memMalignFree(void* block);

// Zeroed pages that are committed at once, so that using them later cannot fail.
[[nodiscard]] VANTREL_API void* allocAutoWired(std::size_t size);
VANTREL_API void freeAutoWired(void* block, std::size_t size);

// Copies `count` bytes into a buffer of `dstSize` bytes and returns 0. Otherwise zeroes the whole
// buffer and returns EINVAL (a null pointer, or the source overlaps the buffer) or ERANGE (the bytes
// do not fit).
VANTREL_API int memcpy_s(void* dst, std::size_t dstSize, const void* src, std::size_t count);

// Like memcpy_s, but the source may overlap the buffer.
VANTREL_API int memmove_s(void* dst, std::size_t dstSize, const void* src, std::size_t count);

}  // namespace qel
