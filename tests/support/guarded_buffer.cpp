#include "tests/support/guarded_buffer.hpp"

#include <windows.h>

#include <new>

namespace test {

std::shared_ptr<void> allocateGuarded(std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    const std::size_t accessible = (bytes / kPage + 1) * kPage;
    void* const region = VirtualAlloc(nullptr, accessible + kPage, MEM_RESERVE, PAGE_NOACCESS);
    if (!region || !VirtualAlloc(region, accessible, MEM_COMMIT, PAGE_READWRITE)) throw std::bad_alloc();
    return {static_cast<char*>(region) + accessible - bytes,
            [region](void*) { VirtualFree(region, 0, MEM_RELEASE); }};
}

}  // namespace test
