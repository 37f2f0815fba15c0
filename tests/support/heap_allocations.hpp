// Counts the heap allocations of one thread, whichever module of the process makes them.
//
//     const test::HeapAllocations allocations;
//     auf::post(transport, [] {});
//     EXPECT_EQ(allocations.count(), 0U);
//
// Every module that is loaded when a count begins (the test program, the library, the C and C++ runtimes,
// and the system's own libraries) has the allocating entry points that it imports replaced by counting ones
// in its import table, for good. A call into the C runtime's malloc, operator new, or the system heap from
// any module then passes through a counter, and so does the heap call that a runtime makes on a module's
// behalf. What escapes it is an allocation that a system library makes within itself, as the system's own
// loader does, and memory of the library's own pools, which it takes from the heap only when they are made.
#pragma once

#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

namespace test {
namespace internal {

// The one thread being counted, or 0. Nested calls (operator new calling malloc calling the heap) count once.
inline std::atomic<DWORD> g_countedThread = 0;
inline std::atomic<unsigned> g_allocations = 0;
inline unsigned g_depth = 0;  // Only the counted thread touches it.

class CountedCall {
public:
    CountedCall() : counted_(g_countedThread.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
        if (counted_ && g_depth++ == 0) g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    ~CountedCall() {
        if (counted_) --g_depth;
    }
    CountedCall(const CountedCall&) = delete;
    CountedCall& operator=(const CountedCall&) = delete;

private:
    const bool counted_;
};

// An imported function by its name, with the counting functions that take its place. Modules may import the
// same name from different libraries (one C runtime or another), so each original that is met gets a counting
// function of its own; a slot beyond those is left alone and counted in `g_skippedSlots`.
inline constexpr std::size_t kOriginals = 4;

struct Replacement {
    const char* name;
    void* counting[kOriginals];
    std::atomic<void*> originals[kOriginals] = {};
};

inline std::atomic<unsigned> g_skippedSlots = 0;

// One counting function per entry point and original. The calling convention is part of the signature, which
// matters on x86. The macro's arguments are a type and lists of parameters, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TEST_COUNTING_ENTRY(convention, result, name, parameters, arguments)                           \
    template <std::size_t kOriginal>                                                                   \
    result convention counting_##name parameters;                                                      \
    inline Replacement g_##name##Replacement{                                                          \
        #name,                                                                                         \
        {reinterpret_cast<void*>(&counting_##name<0>), reinterpret_cast<void*>(&counting_##name<1>),   \
         reinterpret_cast<void*>(&counting_##name<2>), reinterpret_cast<void*>(&counting_##name<3>)}}; \
    template <std::size_t kOriginal>                                                                   \
    result convention counting_##name parameters {                                                     \
        const CountedCall counted;                                                                     \
        using Original = result(convention*) parameters;                                               \
        return reinterpret_cast<Original>(                                                             \
            g_##name##Replacement.originals[kOriginal].load(std::memory_order_acquire)) arguments;     \
    }
// NOLINTEND(bugprone-macro-parentheses)

// The C runtime's allocators.
TEST_COUNTING_ENTRY(__cdecl, void*, malloc, (std::size_t size), (size))
TEST_COUNTING_ENTRY(__cdecl, void*, calloc, (std::size_t count, std::size_t size), (count, size))
TEST_COUNTING_ENTRY(__cdecl, void*, realloc, (void* block, std::size_t size), (block, size))
TEST_COUNTING_ENTRY(__cdecl, void*, _recalloc, (void* block, std::size_t count, std::size_t size),
                    (block, count, size))
TEST_COUNTING_ENTRY(__cdecl, void*, _expand, (void* block, std::size_t size), (block, size))
TEST_COUNTING_ENTRY(__cdecl, void*, _aligned_malloc, (std::size_t size, std::size_t alignment),
                    (size, alignment))
TEST_COUNTING_ENTRY(__cdecl, void*, _aligned_realloc, (void* block, std::size_t size, std::size_t alignment),
                    (block, size, alignment))
TEST_COUNTING_ENTRY(__cdecl, void*, _aligned_offset_malloc,
                    (std::size_t size, std::size_t alignment, std::size_t offset), (size, alignment, offset))
TEST_COUNTING_ENTRY(__cdecl, char*, _strdup, (const char* text), (text))
TEST_COUNTING_ENTRY(__cdecl, char*, strdup, (const char* text), (text))
TEST_COUNTING_ENTRY(__cdecl, wchar_t*, _wcsdup, (const wchar_t* text), (text))

// The system's heaps, which the runtimes allocate from.
TEST_COUNTING_ENTRY(WINAPI, LPVOID, HeapAlloc, (HANDLE heap, DWORD flags, SIZE_T size), (heap, flags, size))
TEST_COUNTING_ENTRY(WINAPI, LPVOID, HeapReAlloc, (HANDLE heap, DWORD flags, LPVOID block, SIZE_T size),
                    (heap, flags, block, size))
TEST_COUNTING_ENTRY(WINAPI, PVOID, RtlAllocateHeap, (PVOID heap, ULONG flags, SIZE_T size),
                    (heap, flags, size))
TEST_COUNTING_ENTRY(WINAPI, PVOID, RtlReAllocateHeap, (PVOID heap, ULONG flags, PVOID block, SIZE_T size),
                    (heap, flags, block, size))
TEST_COUNTING_ENTRY(WINAPI, HLOCAL, LocalAlloc, (UINT flags, SIZE_T size), (flags, size))
TEST_COUNTING_ENTRY(WINAPI, HLOCAL, LocalReAlloc, (HLOCAL block, SIZE_T size, UINT flags),
                    (block, size, flags))
TEST_COUNTING_ENTRY(WINAPI, HGLOBAL, GlobalAlloc, (UINT flags, SIZE_T size), (flags, size))
TEST_COUNTING_ENTRY(WINAPI, HGLOBAL, GlobalReAlloc, (HGLOBAL block, SIZE_T size, UINT flags),
                    (block, size, flags))
TEST_COUNTING_ENTRY(WINAPI, LPVOID, VirtualAlloc, (LPVOID address, SIZE_T size, DWORD type, DWORD protection),
                    (address, size, type, protection))
TEST_COUNTING_ENTRY(WINAPI, LPVOID, CoTaskMemAlloc, (SIZE_T size), (size))
TEST_COUNTING_ENTRY(WINAPI, LPVOID, CoTaskMemRealloc, (LPVOID block, SIZE_T size), (block, size))

// The C++ runtime's operator new, by its mangled names: the size is `unsigned long long` on x64 and
// `unsigned` on x86.
#ifdef _WIN64
#define TEST_NEW_NAME(plain, x64, x86) plain##x64
#else
#define TEST_NEW_NAME(plain, x64, x86) plain##x86
#endif
#define TEST_COUNTING_NEW(name, parameters, arguments) \
    TEST_COUNTING_ENTRY(__cdecl, void*, name, parameters, arguments)
TEST_COUNTING_NEW(TEST_NEW_NAME(_Znw, y, j), (std::size_t size), (size))
TEST_COUNTING_NEW(TEST_NEW_NAME(_Zna, y, j), (std::size_t size), (size))
TEST_COUNTING_NEW(TEST_NEW_NAME(_Znw, yRKSt9nothrow_t, jRKSt9nothrow_t), (std::size_t size, const void* tag),
                  (size, tag))
TEST_COUNTING_NEW(TEST_NEW_NAME(_Zna, yRKSt9nothrow_t, jRKSt9nothrow_t), (std::size_t size, const void* tag),
                  (size, tag))
TEST_COUNTING_NEW(TEST_NEW_NAME(_Znw, ySt11align_val_t, jSt11align_val_t),
                  (std::size_t size, std::size_t align), (size, align))
TEST_COUNTING_NEW(TEST_NEW_NAME(_Zna, ySt11align_val_t, jSt11align_val_t),
                  (std::size_t size, std::size_t align), (size, align))
TEST_COUNTING_NEW(TEST_NEW_NAME(_Znw, ySt11align_val_tRKSt9nothrow_t, jSt11align_val_tRKSt9nothrow_t),
                  (std::size_t size, std::size_t align, const void* tag), (size, align, tag))
TEST_COUNTING_NEW(TEST_NEW_NAME(_Zna, ySt11align_val_tRKSt9nothrow_t, jSt11align_val_tRKSt9nothrow_t),
                  (std::size_t size, std::size_t align, const void* tag), (size, align, tag))
#undef TEST_COUNTING_NEW
#undef TEST_COUNTING_ENTRY

#define TEST_REPLACEMENT(name) &g_##name##Replacement
#define TEST_REPLACEMENT_OF(name) TEST_REPLACEMENT(name)  // which expands a name made by a macro first
#define TEST_NEW_REPLACEMENT(plain, x64, x86) TEST_REPLACEMENT_OF(TEST_NEW_NAME(plain, x64, x86))

inline Replacement* const* replacements(std::size_t& count) {
    static Replacement* const all[] = {
        TEST_REPLACEMENT(malloc),
        TEST_REPLACEMENT(calloc),
        TEST_REPLACEMENT(realloc),
        TEST_REPLACEMENT(_recalloc),
        TEST_REPLACEMENT(_expand),
        TEST_REPLACEMENT(_aligned_malloc),
        TEST_REPLACEMENT(_aligned_realloc),
        TEST_REPLACEMENT(_aligned_offset_malloc),
        TEST_REPLACEMENT(_strdup),
        TEST_REPLACEMENT(strdup),
        TEST_REPLACEMENT(_wcsdup),
        TEST_REPLACEMENT(HeapAlloc),
        TEST_REPLACEMENT(HeapReAlloc),
        TEST_REPLACEMENT(RtlAllocateHeap),
        TEST_REPLACEMENT(RtlReAllocateHeap),
        TEST_REPLACEMENT(LocalAlloc),
        TEST_REPLACEMENT(LocalReAlloc),
        TEST_REPLACEMENT(GlobalAlloc),
        TEST_REPLACEMENT(GlobalReAlloc),
        TEST_REPLACEMENT(VirtualAlloc),
        TEST_REPLACEMENT(CoTaskMemAlloc),
        TEST_REPLACEMENT(CoTaskMemRealloc),
        TEST_NEW_REPLACEMENT(_Znw, y, j),
        TEST_NEW_REPLACEMENT(_Zna, y, j),
        TEST_NEW_REPLACEMENT(_Znw, yRKSt9nothrow_t, jRKSt9nothrow_t),
        TEST_NEW_REPLACEMENT(_Zna, yRKSt9nothrow_t, jRKSt9nothrow_t),
        TEST_NEW_REPLACEMENT(_Znw, ySt11align_val_t, jSt11align_val_t),
        TEST_NEW_REPLACEMENT(_Zna, ySt11align_val_t, jSt11align_val_t),
        TEST_NEW_REPLACEMENT(_Znw, ySt11align_val_tRKSt9nothrow_t, jSt11align_val_tRKSt9nothrow_t),
        TEST_NEW_REPLACEMENT(_Zna, ySt11align_val_tRKSt9nothrow_t, jSt11align_val_tRKSt9nothrow_t),
    };
    count = std::size(all);
    return all;
}
#undef TEST_NEW_REPLACEMENT
#undef TEST_REPLACEMENT_OF
#undef TEST_REPLACEMENT
#undef TEST_NEW_NAME

inline Replacement* replacementFor(const char* name) {
    std::size_t count = 0;
    Replacement* const* const all = replacements(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (std::strcmp(all[i]->name, name) == 0) return all[i];
    }
    return nullptr;
}

inline void patchSlot(void** slot, Replacement& replacement) {
    void* const current = *slot;
    for (void* const counting : replacement.counting) {
        if (current == counting) return;
    }
    std::size_t original = 0;
    for (; original < kOriginals; ++original) {
        void* expected = nullptr;
        if (replacement.originals[original].compare_exchange_strong(expected, current) ||
            expected == current) {
            break;
        }
    }
    if (original == kOriginals) {
        g_skippedSlots.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    DWORD protection = 0;
    if (!VirtualProtect(static_cast<void*>(slot), sizeof *slot, PAGE_READWRITE, &protection)) return;
    // Other threads may call through the slot meanwhile; a pointer-sized store is seen whole.
    reinterpret_cast<std::atomic<void*>*>(slot)->store(replacement.counting[original],
                                                       std::memory_order_release);
    VirtualProtect(static_cast<void*>(slot), sizeof *slot, protection, &protection);
}

// Walks the module's import directory, by name (imports by ordinal allocate nothing that we know).
inline void patchModule(HMODULE module) {
    auto* const base = reinterpret_cast<unsigned char*>(module);
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0 || directory.Size == 0) return;
    for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (descriptor->OriginalFirstThunk == 0) continue;  // No names to go by.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* const byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (Replacement* const replacement =
                    replacementFor(reinterpret_cast<const char*>(byName->Name))) {
                patchSlot(reinterpret_cast<void**>(&slots->u1.Function), *replacement);
            }
        }
    }
}

// Every module that is loaded now, including those that were loaded since the last call.
inline void patchLoadedModules() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
        patchModule(entry.hModule);
    }
    CloseHandle(snapshot);
}

}  // namespace internal

// Counts the heap allocations that the thread which makes it makes while it exists. One at a time.
class HeapAllocations {
public:
    HeapAllocations() {
        internal::patchLoadedModules();
        internal::g_allocations = 0;
        internal::g_countedThread = GetCurrentThreadId();
    }
    ~HeapAllocations() { internal::g_countedThread = 0; }
    HeapAllocations(const HeapAllocations&) = delete;
    HeapAllocations& operator=(const HeapAllocations&) = delete;

    unsigned count() const { return internal::g_allocations.load(std::memory_order_relaxed); }

    // Import slots that held yet another function of a name than those seen before, and so count nothing.
    // They would have to be explained before a count of 0 meant anything.
    static unsigned skippedSlots() { return internal::g_skippedSlots.load(std::memory_order_relaxed); }
};

}  // namespace test
