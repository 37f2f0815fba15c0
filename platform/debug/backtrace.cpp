#include "qel/backtrace.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/core/log.hpp"
#include "platform/debug/debug_help.hpp"
#include "platform/debug/machine_context.hpp"
#include "platform/debug/stack_copy.hpp"
#include "platform/system/handle.hpp"
#include "qel/strings.hpp"

namespace qel {
namespace {

using internal::DebugHelp;
using internal::DebugHelpLevel;
using internal::Module;
using internal::Symbol;

constexpr unsigned kSystemFrameLimit = 62;
constexpr std::size_t kMaxListedModules = 20;

// Names frames by their modules alone.
class ModuleNamer {
public:
    const Module* moduleOf(const void* address) {
        return internal::findModule(address, module_) ? &module_ : nullptr;
    }
    static bool symbolOf(const void* /*address*/, Symbol& /*symbol*/) { return false; }

private:
    Module module_;
};

// Names frames by their functions too, holding the debug help library meanwhile.
class SymbolNamer {
public:
    explicit SymbolNamer(DebugHelp& help) : help_(help) {}
    const Module* moduleOf(const void* address) { return help_.moduleOf(address); }
    bool symbolOf(const void* address, Symbol& symbol) { return help_.symbolOf(address, symbol); }

private:
    DebugHelp& help_;
};

template <typename Namer>
void logFrames(std::span<void* const> frames, auf::LogLevel level, Namer& namer) {
    std::uintptr_t modules[kMaxListedModules];
    std::size_t moduleCount = 0;
    Symbol symbol;

    AUF_LOG(g_qelLog, level, "Backtrace:");
    AUF_LOG(g_qelLog, level, "Frm#\tAddress\tSymbName\n");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const void* const address = frames[i];
        const Module* const module = namer.moduleOf(address);  // which loads its symbols
        const bool named = namer.symbolOf(address, symbol);
        if (!module) {
            AUF_LOG(g_qelLog, level, "#%02u\t%08x\t%s+0x%x\n", i, address,
                    named ? symbol.name : "<symbol lookup failed>", named ? symbol.displacement : 0);
            continue;
        }
        if (named) {
            AUF_LOG(g_qelLog, level, "#%02u\t%08x\t%ls!%s+0x%x\n", i, address, module->fileName, symbol.name,
                    symbol.displacement);
        } else {
            AUF_LOG(g_qelLog, level, "#%02u\t%08x\t%ls!%s+0x%x\n", i, address, module->fileName, "<base>",
                    module->offsetOf(address));
        }
        if (moduleCount < kMaxListedModules &&
            std::find(modules, modules + moduleCount, module->base) == modules + moduleCount) {
            modules[moduleCount++] = module->base;
        }
    }

    AUF_LOG(g_qelLog, level, "Loaded Modules:");
    for (const std::uintptr_t base : std::span(modules, moduleCount)) {
        if (const Module* const module = namer.moduleOf(reinterpret_cast<const void*>(base))) {
            AUF_LOG(g_qelLog, level, "%ls\t%08x", module->fileName, base);
        }
    }
}

// Copies what a walk needs while the thread is stopped, and walks it after the thread has gone on.
unsigned captureOtherThread(DebugHelp& help, unsigned threadId, std::span<void*> frames) {
    const internal::OwnedHandle thread(
        OpenThread(THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME | THREAD_QUERY_INFORMATION, FALSE, threadId));
    if (!thread) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "Invalid thread handle for backtrace, probably because the thread has terminated (%d)\n",
                GetLastError());
        return 0;
    }
    internal::StackCopy stack;
    if (!stack.isGood()) return 0;

    // Until it resumes, the thread may hold any lock, the heap's and the log's among them.
    if (SuspendThread(thread.get()) == static_cast<DWORD>(-1)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "Could not suspend the thread, probably because the thread has terminated (%d)\n",
                GetLastError());
        return 0;
    }
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_FULL;
    const bool read = GetThreadContext(thread.get(), &context) != 0;
    const DWORD error = GetLastError();
    if (read) stack.take(internal::stackPointer(context));
    ResumeThread(thread.get());

    if (!read) {
        if (error == ERROR_INVALID_HANDLE || error == ERROR_GEN_FAILURE) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "Invalid thread handle for backtrace, probably because the thread has terminated\n");
        } else {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "GetThreadContext() failed (%d)\n", error);
        }
        return 0;
    }
    return help.walk(context, thread.get(), &stack, frames, 0);
}

}  // namespace

bool g_logStackInfoEnabled = true;
bool g_logStackInfoOtherThreadsEnabled = true;
bool win::g_logStackInfoDbgHelpEnabled = true;

unsigned captureBackTraceInfo(void** frames, unsigned max, unsigned skip) {
    if (!g_logStackInfoEnabled || !win::g_logStackInfoDbgHelpEnabled || skip >= kSystemFrameLimit) return 0;
    const unsigned count =
        RtlCaptureStackBackTrace(skip, std::min(max, kSystemFrameLimit - skip), frames, nullptr);
    asm volatile("nop");  // Keeps the call from becoming a jump, which would leave this frame out.
    return count;
}

unsigned captureBackTraceInfoForThread(unsigned threadId, void** frames, unsigned max) {
    if (threadId == GetCurrentThreadId()) return captureBackTraceInfo(frames, max, 0);
    if (!g_logStackInfoEnabled || !win::g_logStackInfoDbgHelpEnabled || !g_logStackInfoOtherThreadsEnabled) {
        return 0;
    }
    DebugHelp help;
    if (!help.reach(DebugHelpLevel::kSymbols)) return 0;
    return captureOtherThread(help, threadId, std::span(frames, max));
}

void logBackTraceInfo(void** frames, unsigned count, int level) {
    if (!g_logStackInfoEnabled) return;
    const std::span<void* const> captured(frames, count);
    if (win::g_logStackInfoDbgHelpEnabled) {
        DebugHelp help;
        if (help.reach(DebugHelpLevel::kSymbols)) {
            SymbolNamer namer(help);
            logFrames(captured, level, namer);
            return;
        }
    }
    ModuleNamer namer;
    logFrames(captured, level, namer);
}

void logBackTraceInfo(void** frames, unsigned count) { logBackTraceInfo(frames, count, auf::LL_Debug4); }

void logBackTraceInfo() {
    void* frames[kBackTraceDepth];
    logBackTraceInfo(frames, captureBackTraceInfo(frames, kBackTraceDepth, 0));
}

void logBackTraceInfoForThread(unsigned threadId) {
    void* frames[kBackTraceDepth];
    logBackTraceInfo(frames, captureBackTraceInfoForThread(threadId, frames, kBackTraceDepth));
}

bool priv::symbolFromAddress(const void* address, char* buffer, unsigned size) {
    if (!win::g_logStackInfoDbgHelpEnabled) {
        strncpy_s(buffer, size, "<unknown>", size - 1);
        return false;
    }
    DebugHelp help;
    Symbol symbol;
    if (!help.reach(DebugHelpLevel::kSymbols) || !help.moduleOf(address) || !help.symbolOf(address, symbol)) {
        return false;
    }
    return strncpy_s(buffer, size, symbol.name, size - 1) == 0;
}

void priv::unloadDebugInfo() { DebugHelp().unload(); }

}  // namespace qel
