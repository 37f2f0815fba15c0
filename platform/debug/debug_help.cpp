#include "platform/debug/debug_help.hpp"

#include <algorithm>
#include <cwchar>
#include <iterator>

#include "platform/core/load_order.hpp"
#include "platform/core/log.hpp"
#include "platform/debug/machine_context.hpp"
#include "platform/debug/stack_copy.hpp"
#include "platform/sync/mutex.hpp"
#include "platform/system/host_program.hpp"
#include "platform/system/system_library.hpp"
#include "qel/socket.hpp"

namespace qel::internal {
namespace {

constexpr wchar_t kLibraryName[] = L"dbghelp.dll";
constexpr std::size_t kMaxLoadedModules = 256;
constexpr std::size_t kMaxCachedModules = 64;

struct LoadedModule {
    DWORD64 base;
    DWORD size;
};

// All of it belongs to the holder of the mutex.
struct State {
    DebugHelpLevel level = DebugHelpLevel::kNone;
    bool failed = false;
    SystemLibrary library;
    DbgHelpApi api = {};
    wchar_t path[MAX_PATH] = {};  // of the copy that `library` holds
    LoadedModule loaded[kMaxLoadedModules] = {};
    std::size_t loadedCount = 0;
    Module cache[kMaxCachedModules] = {};
    std::size_t cacheCount = 0;
    Module uncached;  // for a module met when the cache is full
    const StackCopy* walkedStack = nullptr;
};

VANTREL_OUTLIVES_STATICS Mutex g_mutex("logBackTraceInfoMutex", true);
VANTREL_OUTLIVES_STATICS State g_state;

HANDLE process() { return GetCurrentProcess(); }

void logSystemError(const char* what, DWORD error) {
    AUF_LOG(g_qelLog, auf::LL_Error,
            "qel::priv::captureBackTraceInfoCore(): %s. Windows error Message: (0x%x) %s\n", what, error,
            priv::systemErrorText(static_cast<int>(error)));
}

// The host may have loaded a namesake of its own, which it may also unload, so the copy that we hold is
// looked for by its path.
bool loadLibrary() {
    const UINT length = GetSystemDirectoryW(g_state.path, MAX_PATH);
    const bool named = length > 0 && length + 1 + std::size(kLibraryName) <= MAX_PATH;
    if (named) std::wcscat(std::wcscat(g_state.path, L"\\"), kLibraryName);
    // With no entry point to find, load() succeeds even without the library.
    if (named && g_state.library.load(kLibraryName, {}) && GetModuleHandleW(g_state.path)) return true;
    g_state.library.unload();
    AUF_LOG(g_qelLog, auf::LL_Warning, "unable to load dbghelp.dll");
    return false;
}

// Each one is looked for on its own, so that the log names every one that is missing.
bool resolveEntryPoints() {
    DbgHelpApi& api = g_state.api;
    const std::pair<const char*, EntryPoint> entryPoints[] = {
#define ENTRY(name, field)          \
    {                               \
        #name, { #name, api.field } \
    }
        ENTRY(StackWalk64, stackWalk),
        ENTRY(SymFunctionTableAccess64, functionTableAccess),
        ENTRY(SymGetModuleBase64, getModuleBase),
        ENTRY(SymInitialize, initialize),
        ENTRY(SymCleanup, cleanup),
        ENTRY(SymFromAddr, fromAddress),
        ENTRY(EnumerateLoadedModules64, enumerateLoadedModules),
        ENTRY(SymLoadModule64, loadModule),
        ENTRY(SymUnloadModule64, unloadModule),
        ENTRY(SymGetModuleInfo64, getModuleInfo),
#undef ENTRY
    };
    bool complete = true;
    for (const auto& [name, entryPoint] : entryPoints) {
        if (!findEntryPoints(g_state.path, {entryPoint})) {
            logSystemError(name, GetLastError());
            complete = false;
        }
    }
    if (complete) return true;
    api = {};
    AUF_LOG(g_qelLog, auf::LL_Warning, "unable to load functions from dbghelp.dll");
    return false;
}

bool isLoaded(DWORD64 base) {
    return std::any_of(g_state.loaded, g_state.loaded + g_state.loadedCount,
                       [&](const LoadedModule& module) { return module.base == base; });
}

// By the module's own path: the name that the enumeration gives need not be one.
void loadSymbols(const char* name, DWORD64 base, DWORD size) {
    if (isLoaded(base)) return;
    if (g_state.loadedCount == kMaxLoadedModules) {
        AUF_LOG(g_qelLog, auf::LL_Warning,
                "List of loaded modules space exceeded while trying to load symbols for module %s", name);
        return;
    }
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(reinterpret_cast<HMODULE>(base), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    SetLastError(ERROR_SUCCESS);
    // Gives 0 without an error for a module that the library has loaded already.
    if (g_state.api.loadModule(process(), nullptr, path, nullptr, base, size) == 0) {
        if (const DWORD error = GetLastError(); error != ERROR_SUCCESS) {
            logSystemError("SymLoadModule64()", error);
            return;
        }
    }
    g_state.loaded[g_state.loadedCount++] = {base, size};
}

BOOL CALLBACK loadSymbolsOfLoadedModule(PCSTR name, DWORD64 base, ULONG size, PVOID /*context*/) {
    loadSymbols(name, base, size);
    return TRUE;
}

// Symbol files of the host's own would lie beside its program.
bool initializeSymbols() {
    char path[MAX_PATH] = {};
    wchar_t host[MAX_PATH];
    if (internal::hostProgramFolder(host) &&
        WideCharToMultiByte(CP_ACP, 0, host, -1, path, sizeof path, nullptr, nullptr) == 0) {
        path[0] = 0;
    }
    if (!g_state.api.initialize(process(), path[0] ? path : nullptr, FALSE)) {
        logSystemError("SymInitialize() error", GetLastError());
        return false;
    }
    g_state.level = DebugHelpLevel::kSymbols;
    if (!g_state.api.enumerateLoadedModules(process(), loadSymbolsOfLoadedModule, nullptr)) {
        logSystemError("EnumerateLoadedModules() error", GetLastError());
        return false;
    }
    return true;
}

bool takeStep() {
    switch (g_state.level) {
    case DebugHelpLevel::kNone:
        if (!loadLibrary()) return false;
        g_state.level = DebugHelpLevel::kLoaded;
        return true;
    case DebugHelpLevel::kLoaded:
        if (!resolveEntryPoints()) return false;
        g_state.level = DebugHelpLevel::kResolved;
        return true;
    case DebugHelpLevel::kResolved: return initializeSymbols();
    case DebugHelpLevel::kSymbols: return true;
    }
    return false;
}

// Once the table is full the library is only asked whether it knows the module.
void ensureSymbols(Module& module) {
    if (g_state.loadedCount == kMaxLoadedModules) {
        IMAGEHLP_MODULE64 information = {};
        information.SizeOfStruct = sizeof information;
        if (!g_state.api.getModuleInfo(process(), module.base, &information)) {
            if (const DWORD error = GetLastError(); error != ERROR_MOD_NOT_FOUND) {
                AUF_LOG(g_qelLog, auf::LL_Error, "SymGetModuleInfo64 failed with error %d", error);
            }
        }
        return;
    }
    if (module.symbolsTried) return;
    module.symbolsTried = true;
    loadSymbols("", module.base, module.size);
}

// The walker may leave out the count.
BOOL CALLBACK readWalkedMemory(HANDLE /*process*/, DWORD64 address, PVOID buffer, DWORD size, LPDWORD done) {
    DWORD read = 0;
    const bool complete = g_state.walkedStack->read(address, buffer, size, read);
    if (done) *done = read;
    return complete;
}

ADDRESS64 flat(std::uintptr_t address) { return {address, 0, AddrModeFlat}; }

}  // namespace

bool findModule(const void* address, Module& module) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(address, &region, sizeof region) == 0 || region.Type != MEM_IMAGE) return false;
    const auto* const image = static_cast<const std::byte*>(region.AllocationBase);
    const auto& dosHeader = *reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto& headers = *reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dosHeader.e_lfanew);
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(region.AllocationBase), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    const wchar_t* const separator = std::wcsrchr(path, L'\\');
    module = {};
    module.base = reinterpret_cast<std::uintptr_t>(image);
    module.size = headers.OptionalHeader.SizeOfImage;
    std::wcscpy(module.fileName, separator ? separator + 1 : path);
    return true;
}

DebugHelp::DebugHelp() { g_mutex.lock(); }
DebugHelp::~DebugHelp() { g_mutex.unlock(); }

bool DebugHelp::reach(DebugHelpLevel level) {
    while (g_state.level < level && !g_state.failed) g_state.failed = !takeStep();
    return g_state.level >= level;
}

const Module* DebugHelp::moduleOf(const void* address) {
    Module found;
    if (!findModule(address, found)) return nullptr;
    Module* const cacheEnd = g_state.cache + g_state.cacheCount;
    Module* module =
        std::find_if(g_state.cache, cacheEnd, [&](const Module& m) { return m.base == found.base; });
    if (module == cacheEnd) {
        module =
            g_state.cacheCount < kMaxCachedModules ? &g_state.cache[g_state.cacheCount++] : &g_state.uncached;
        *module = found;
    }
    if (g_state.level == DebugHelpLevel::kSymbols) ensureSymbols(*module);
    return module;
}

bool DebugHelp::symbolOf(const void* address, Symbol& symbol) {
    union {
        SYMBOL_INFO info;
        char storage[sizeof(SYMBOL_INFO) + Symbol::kMaxName];
    } found = {};
    found.info.SizeOfStruct = sizeof found.info;
    found.info.MaxNameLen = Symbol::kMaxName;
    DWORD64 displacement = 0;
    if (!g_state.api.fromAddress(process(), reinterpret_cast<std::uintptr_t>(address), &displacement,
                                 &found.info)) {
        return false;
    }
    const std::size_t length = std::min<std::size_t>(found.info.NameLen, Symbol::kMaxName);
    std::copy_n(found.info.Name, length, symbol.name);
    symbol.name[length] = '\0';
    symbol.displacement = displacement;
    return true;
}

unsigned DebugHelp::walk(const CONTEXT& start, HANDLE thread, const StackCopy* copy, std::span<void*> frames,
                         unsigned skip) {
    CONTEXT context = start;  // which each step changes
    STACKFRAME64 frame = {};
    frame.AddrPC = flat(instructionPointer(context));
    frame.AddrFrame = flat(framePointer(context));
    frame.AddrStack = flat(stackPointer(context));
    g_state.walkedStack = copy;
    unsigned count = 0;
    for (unsigned step = 0; count < frames.size(); ++step) {
        moduleOf(reinterpret_cast<const void*>(frame.AddrPC.Offset));
        if (!g_state.api.stackWalk(kStackWalkMachine, process(), thread, &frame, &context,
                                   copy ? readWalkedMemory : nullptr, g_state.api.functionTableAccess,
                                   g_state.api.getModuleBase, nullptr)) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::priv::captureBackTraceInfoCore(): StackWalk64() error\n");
            break;
        }
        if (step >= skip) frames[count++] = reinterpret_cast<void*>(frame.AddrPC.Offset);
        if (frame.AddrReturn.Offset == 0) break;
    }
    g_state.walkedStack = nullptr;
    return count;
}

void DebugHelp::unload() {
    if (g_state.level == DebugHelpLevel::kSymbols) {
        for (std::size_t i = g_state.loadedCount; i-- > 0;) {
            g_state.api.unloadModule(process(), g_state.loaded[i].base);
        }
        if (!g_state.api.cleanup(process())) logSystemError("SymCleanup() error", GetLastError());
    }
    g_state.api = {};
    g_state.library.unload();
    g_state.level = DebugHelpLevel::kNone;
    g_state.failed = false;
    g_state.loadedCount = 0;
    g_state.cacheCount = 0;
}

}  // namespace qel::internal
