/*
 * Hands out zeroed, committed pages straight from the system, in whole pages.
 */
#include <windows.h>

#include "platform/core/log.hpp"
#include "qel/memory.hpp"

namespace qel {

void* allocAutoWired(std::size_t size) {
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void freeAutoWired(void* block, std::size_t size) {
    // MEM_RELEASE frees the entire reservation and demands a size of 0, so `size` serves only the
    // log message.
    if (block && !VirtualFree(block, 0, MEM_RELEASE)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "freeAutoWired: ptr=%p size=%u, VirtualFree failed, GetLastError() = %u\n", block, size,
                GetLastError());
    }
}

}  // namespace qel
