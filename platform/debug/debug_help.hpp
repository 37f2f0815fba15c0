// The system's debug help library, which names addresses and walks stacks. Its functions are not
// thread-safe, and it keeps one state for the process, so only a DebugHelp uses it.
#pragma once

#include <windows.h>

#include <dbghelp.h>

#include <cstdint>
#include <span>

#include "qel/api.hpp"

namespace qel::internal {

class StackCopy;

struct DbgHelpApi {
    decltype(&StackWalk64) stackWalk;
    decltype(&SymFunctionTableAccess64) functionTableAccess;
    decltype(&SymGetModuleBase64) getModuleBase;
    decltype(&SymInitialize) initialize;
    decltype(&SymCleanup) cleanup;
    decltype(&SymFromAddr) fromAddress;
    decltype(&EnumerateLoadedModules64) enumerateLoadedModules;
    decltype(&SymLoadModule64) loadModule;
    decltype(&SymUnloadModule64) unloadModule;
    decltype(&SymGetModuleInfo64) getModuleInfo;
};

// A module of the process, as a backtrace names it.
struct Module {
    std::uintptr_t base = 0;
    DWORD size = 0;
    wchar_t fileName[MAX_PATH + 1] = {};  // without its folder
    bool symbolsTried = false;

    std::uintptr_t offsetOf(const void* address) const {
        return reinterpret_cast<std::uintptr_t>(address) - base;
    }
};

// The image that holds the address. False for memory that is not an image.
bool findModule(const void* address, Module& module);

// A function's name, and how far into it an address lies.
struct Symbol {
    static constexpr std::size_t kMaxName = 1024;

    char name[kMaxName + 1] = {};
    std::uint64_t displacement = 0;
};

// How far the library has come. Each step needs the one before.
enum class DebugHelpLevel {
    kNone = 0,
    kLoaded = 1,
    kResolved = 2,  // every entry point found
    kSymbols = 3,   // the symbol handler set up, and the modules' symbols loaded
};

// Holds "logBackTraceInfoMutex" for as long as it exists. It is recursive, so a log line written meanwhile
// may take a backtrace of its own.
class DebugHelp {
public:
    DebugHelp();
    ~DebugHelp();
    DebugHelp(const DebugHelp&) = delete;
    DebugHelp& operator=(const DebugHelp&) = delete;

    // Takes the library that far, unless it is there already. Once a step has failed, no step is tried
    // again until unload().
    bool reach(DebugHelpLevel level);

    // The module that holds the address, with its symbols loaded if the library is that far. It stays
    // valid until the next call.
    const Module* moduleOf(const void* address);

    // Needs kSymbols.
    bool symbolOf(const void* address, Symbol& symbol);

    // Walks a stack from a thread's context and stores the instruction pointer of each frame, the context's
    // own first, until a walk step fails or reaches the outermost frame. The stack is read from `copy`
    // where that holds it, and from the memory of the process elsewhere. Needs kSymbols.
    unsigned walk(const CONTEXT& context, HANDLE thread, const StackCopy* copy, std::span<void*> frames,
                  unsigned skip);

    // Back to kNone, with every module's symbols unloaded.
    void unload();
};

}  // namespace qel::internal
