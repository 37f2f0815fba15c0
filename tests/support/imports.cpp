#include "tests/support/imports.hpp"

#include <atomic>

namespace test {
namespace {

bool replace(void** slot, void* function) {
    DWORD protection = 0;
    if (!VirtualProtect(static_cast<void*>(slot), sizeof *slot, PAGE_READWRITE, &protection)) return false;
    // A pointer-sized store is seen whole by a thread that calls through the slot.
    reinterpret_cast<std::atomic<void*>*>(slot)->store(function, std::memory_order_release);
    VirtualProtect(static_cast<void*>(slot), sizeof *slot, protection, &protection);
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
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* const byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            auto* const slot = reinterpret_cast<void**>(&slots->u1.Function);
            void* const function = redirection(reinterpret_cast<const char*>(byName->Name), *slot);
            if (function != nullptr && function != *slot && replace(slot, function)) ++redirected;
        }
    }
    return redirected;
}

}  // namespace test
