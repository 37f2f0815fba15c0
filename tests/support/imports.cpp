#include "tests/support/imports.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace test {
namespace {

// A linker may lay a module's thunk tables at only 4-byte alignment, as MinGW's own runtime DLLs have them:
// each entry is read as bytes.
template <typename T>
T readAt(const void* address) {
    T value;
    std::memcpy(static_cast<void*>(&value), address, sizeof value);
    return value;
}

bool replace(void* slot, void* function) {
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof function, PAGE_READWRITE, &protection)) return false;
    // A pointer-sized store is seen whole by a thread that calls through the slot. One that is not
    // pointer-aligned is written as bytes, which only a slot that straddles a cache line could tear.
    if (reinterpret_cast<std::uintptr_t>(slot) % alignof(void*) == 0) {
        static_cast<std::atomic<void*>*>(slot)->store(function, std::memory_order_release);
    } else {
        std::memcpy(slot, static_cast<const void*>(&function), sizeof function);
    }
    VirtualProtect(slot, sizeof function, protection, &protection);
    return true;
}

}  // namespace

// Walks the module's import directory. Imports by ordinal have no name to go by, and are left alone.
int redirectImports(HMODULE module, ImportRedirection redirection) {
    auto* const base = reinterpret_cast<unsigned char*>(module);
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0 || directory.Size == 0) return 0;
    int redirected = 0;
    for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (descriptor->OriginalFirstThunk == 0) continue;  // No names to go by.
        const unsigned char* names = base + descriptor->OriginalFirstThunk;
        unsigned char* slot = base + descriptor->FirstThunk;
        for (IMAGE_THUNK_DATA name; (name = readAt<IMAGE_THUNK_DATA>(names)).u1.AddressOfData != 0;
             names += sizeof name, slot += sizeof name) {
            if (IMAGE_SNAP_BY_ORDINAL(name.u1.Ordinal)) continue;
            const auto* const byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name.u1.AddressOfData);
            void* const current = readAt<void*>(slot);
            void* const function = redirection(reinterpret_cast<const char*>(byName->Name), current);
            if (function != nullptr && function != current && replace(slot, function)) ++redirected;
        }
    }
    return redirected;
}

}  // namespace test
