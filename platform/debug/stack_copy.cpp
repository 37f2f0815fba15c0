/*
 * Saves part of a stack with take and later serves a stack walk's reads from it. Before take has
 * run the copy is empty, and read then uses the live process memory alone.
 */
#include "platform/debug/stack_copy.hpp"

#include <algorithm>
#include <cstring>

#include "qel/backtrace.hpp"

namespace qel::internal {

void StackCopy::take(std::uintptr_t stackPointer) {
    const auto end =
        reinterpret_cast<std::uintptr_t>(priv::readableEnd(reinterpret_cast<void*>(stackPointer)));
    begin_ = stackPointer;
    // An unreadable stack pointer makes readableEnd return it unchanged, so nothing is copied.
    size_ = std::min(end - stackPointer, kCapacity);
    std::memcpy(buffer_.get(), reinterpret_cast<const void*>(stackPointer), size_);
}

bool StackCopy::read(std::uint64_t address, void* buffer, DWORD size, DWORD& done) const {
    done = 0;
    auto* const out = static_cast<std::byte*>(buffer);
    if (address >= begin_ && address < begin_ + size_) {
        const auto offset = static_cast<std::size_t>(address - begin_);
        // With a copy of 0x1000 to 0x1100, 16 bytes at 0x10F8 come half from here and half from
        // the process.
        done = static_cast<DWORD>(std::min<std::size_t>(size, size_ - offset));
        std::memcpy(out, buffer_.get() + offset, done);
    }
    if (done == size) return true;
    SIZE_T read = 0;
    const BOOL ok = ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address + done),
                                      out + done, size - done, &read);
    done += static_cast<DWORD>(read);
    return ok && done == size;
}

}  // namespace qel::internal
