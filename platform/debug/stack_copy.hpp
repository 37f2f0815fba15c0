// The inner part of a stopped thread's stack, copied so that it can be walked once the thread goes on.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/core/owned.hpp"

namespace qel::internal {

class StackCopy {
public:
    // Enough for the deepest backtrace that is logged. Beyond it a walk reads the live stack, whose outer
    // frames the thread has not left if it has not returned from them.
    static constexpr std::size_t kCapacity = 256 * 1024;

    // Allocates, so it must be made before the thread is stopped. Null when there is no memory.
    StackCopy() : buffer_(static_cast<std::byte*>(memMalloc(kCapacity))) {}

    bool isGood() const { return buffer_ != nullptr; }

    // Copies from the stack pointer outwards, as far as the stack's committed memory and the buffer go. It
    // neither locks nor allocates, so it is safe while the thread is stopped in any state.
    void take(std::uintptr_t stackPointer);

    // Fills the buffer from the copy where that holds the bytes, and from the process's memory elsewhere.
    bool read(std::uint64_t address, void* buffer, DWORD size, DWORD& done) const;

private:
    OwnedMemory<std::byte> buffer_;
    std::uintptr_t begin_ = 0;
    std::size_t size_ = 0;
};

}  // namespace qel::internal
