#include "tests/support/heap_allocations.hpp"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#include "tests/support/imports.hpp"

namespace test {
namespace {

// The one thread being counted, or 0.
std::atomic<DWORD> g_countedThread = 0;
std::atomic<unsigned> g_allocations = 0;
unsigned g_depth = 0;  // Only the counted thread touches it.
std::atomic<unsigned> g_skippedSlots = 0;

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
constexpr std::size_t kOriginals = 4;

struct Replacement {
    const char* name;
    void* counting[kOriginals];
    std::atomic<void*>* originals;
};

// An imported name as a template argument.
template <std::size_t kSize>
struct Name {
    // Implicit, so that a string literal names an entry point.
    consteval Name(const char (&name)[kSize]) { std::copy_n(name, kSize, text); }
    char text[kSize] = {};
};

// The calling convention is part of an entry point's signature, which matters on x86.
enum class Convention { kRuntime, kSystem };

template <Name kName, Convention kConvention, typename Signature>
struct Counting;

template <Name kName, Convention kConvention, typename Result, typename... Parameters>
struct Counting<kName, kConvention, Result(Parameters...)> {
    static inline std::atomic<void*> originals[kOriginals] = {};

    template <std::size_t kOriginal>
    static Result __cdecl runtime(Parameters... parameters) {
        const CountedCall counted;
        return original<Result(__cdecl*)(Parameters...)>(kOriginal)(parameters...);
    }

    template <std::size_t kOriginal>
    static Result WINAPI system(Parameters... parameters) {
        const CountedCall counted;
        return original<Result(WINAPI*)(Parameters...)>(kOriginal)(parameters...);
    }

    template <typename Function>
    static Function original(std::size_t index) {
        return reinterpret_cast<Function>(originals[index].load(std::memory_order_acquire));
    }

    template <std::size_t... kOriginal>
    static Replacement replacement(std::index_sequence<kOriginal...> /*unused*/) {
        if constexpr (kConvention == Convention::kSystem) {
            return {kName.text, {reinterpret_cast<void*>(&system<kOriginal>)...}, originals};
        } else {
            return {kName.text, {reinterpret_cast<void*>(&runtime<kOriginal>)...}, originals};
        }
    }
};

template <Name kName, typename Signature>
Replacement runtimeEntry() {
    return Counting<kName, Convention::kRuntime, Signature>::replacement(
        std::make_index_sequence<kOriginals>());
}

template <Name kName, typename Signature>
Replacement systemEntry() {
    return Counting<kName, Convention::kSystem, Signature>::replacement(
        std::make_index_sequence<kOriginals>());
}

// The C++ runtime's operator new, by its mangled names: the size is `unsigned long long` on x64 and
// `unsigned` on x86.
template <Name kX64, Name kX86, typename Signature>
Replacement newEntry() {
    if constexpr (sizeof(std::size_t) == 8) {
        return runtimeEntry<kX64, Signature>();
    } else {
        return runtimeEntry<kX86, Signature>();
    }
}

const Replacement g_replacements[] = {
    // The C runtime's allocators.
    runtimeEntry<"malloc", void*(std::size_t)>(),
    runtimeEntry<"calloc", void*(std::size_t, std::size_t)>(),
    runtimeEntry<"realloc", void*(void*, std::size_t)>(),
    runtimeEntry<"_recalloc", void*(void*, std::size_t, std::size_t)>(),
    runtimeEntry<"_expand", void*(void*, std::size_t)>(),
    runtimeEntry<"_aligned_malloc", void*(std::size_t, std::size_t)>(),
    runtimeEntry<"_aligned_realloc", void*(void*, std::size_t, std::size_t)>(),
    runtimeEntry<"_aligned_offset_malloc", void*(std::size_t, std::size_t, std::size_t)>(),
    runtimeEntry<"_strdup", char*(const char*)>(),
    runtimeEntry<"strdup", char*(const char*)>(),
    runtimeEntry<"_wcsdup", wchar_t*(const wchar_t*)>(),
    // The system's heaps, which the runtimes allocate from.
    systemEntry<"HeapAlloc", LPVOID(HANDLE, DWORD, SIZE_T)>(),
    systemEntry<"HeapReAlloc", LPVOID(HANDLE, DWORD, LPVOID, SIZE_T)>(),
    systemEntry<"RtlAllocateHeap", PVOID(PVOID, ULONG, SIZE_T)>(),
    systemEntry<"RtlReAllocateHeap", PVOID(PVOID, ULONG, PVOID, SIZE_T)>(),
    systemEntry<"LocalAlloc", HLOCAL(UINT, SIZE_T)>(),
    systemEntry<"LocalReAlloc", HLOCAL(HLOCAL, SIZE_T, UINT)>(),
    systemEntry<"GlobalAlloc", HGLOBAL(UINT, SIZE_T)>(),
    systemEntry<"GlobalReAlloc", HGLOBAL(HGLOBAL, SIZE_T, UINT)>(),
    systemEntry<"VirtualAlloc", LPVOID(LPVOID, SIZE_T, DWORD, DWORD)>(),
    systemEntry<"CoTaskMemAlloc", LPVOID(SIZE_T)>(),
    systemEntry<"CoTaskMemRealloc", LPVOID(LPVOID, SIZE_T)>(),
    // Plain, nothrow, aligned, and aligned nothrow, each for one object and for an array.
    newEntry<"_Znwy", "_Znwj", void*(std::size_t)>(),
    newEntry<"_Znay", "_Znaj", void*(std::size_t)>(),
    newEntry<"_ZnwyRKSt9nothrow_t", "_ZnwjRKSt9nothrow_t", void*(std::size_t, const void*)>(),
    newEntry<"_ZnayRKSt9nothrow_t", "_ZnajRKSt9nothrow_t", void*(std::size_t, const void*)>(),
    newEntry<"_ZnwySt11align_val_t", "_ZnwjSt11align_val_t", void*(std::size_t, std::size_t)>(),
    newEntry<"_ZnaySt11align_val_t", "_ZnajSt11align_val_t", void*(std::size_t, std::size_t)>(),
    newEntry<"_ZnwySt11align_val_tRKSt9nothrow_t", "_ZnwjSt11align_val_tRKSt9nothrow_t",
             void*(std::size_t, std::size_t, const void*)>(),
    newEntry<"_ZnaySt11align_val_tRKSt9nothrow_t", "_ZnajSt11align_val_tRKSt9nothrow_t",
             void*(std::size_t, std::size_t, const void*)>(),
};

// The counting function for the original that a slot holds, the first time that slot is met.
void* countingFunctionFor(const char* name, void* current) {
    const auto* const replacement =
        std::find_if(std::begin(g_replacements), std::end(g_replacements),
                     [&](const Replacement& r) { return std::strcmp(r.name, name) == 0; });
    if (replacement == std::end(g_replacements)) return nullptr;
    for (void* const counting : replacement->counting) {
        if (current == counting) return nullptr;
    }
    for (std::size_t original = 0; original < kOriginals; ++original) {
        void* expected = nullptr;
        if (replacement->originals[original].compare_exchange_strong(expected, current) ||
            expected == current) {
            return replacement->counting[original];
        }
    }
    g_skippedSlots.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

// Every module that is loaded now, including those that were loaded since the last count.
void patchLoadedModules() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
        redirectImports(entry.hModule, countingFunctionFor);
    }
    CloseHandle(snapshot);
}

}  // namespace

HeapAllocations::HeapAllocations() {
    patchLoadedModules();
    g_allocations = 0;
    g_countedThread = GetCurrentThreadId();
}

HeapAllocations::~HeapAllocations() { g_countedThread = 0; }

unsigned HeapAllocations::count() const { return g_allocations.load(std::memory_order_relaxed); }

unsigned HeapAllocations::skippedSlots() { return g_skippedSlots.load(std::memory_order_relaxed); }

}  // namespace test
