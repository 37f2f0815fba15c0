#include "qel/backtrace.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <span>

#include "platform/core/log.hpp"

namespace qel {
namespace {

constexpr unsigned kSystemFrameLimit = 62;
constexpr std::size_t kMaxListedModules = 20;

// The module that an address lies in, if any.
class Module {
public:
    explicit Module(const void* address) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(address, &region, sizeof region) != 0 && region.Type == MEM_IMAGE &&
            GetModuleFileNameW(static_cast<HMODULE>(region.AllocationBase), path_, MAX_PATH) != 0) {
            base_ = region.AllocationBase;
        }
    }

    const void* base() const { return base_; }

    std::uintptr_t offsetOf(const void* address) const {
        return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(base_);
    }

    const wchar_t* fileName() const {
        const wchar_t* const separator = std::wcsrchr(path_, L'\\');
        return separator ? separator + 1 : path_;
    }

private:
    const void* base_ = nullptr;
    wchar_t path_[MAX_PATH + 1] = {};
};

}  // namespace

bool g_logStackInfoEnabled = true;

unsigned captureBackTraceInfo(void** frames, unsigned max, unsigned skip) {
    if (!g_logStackInfoEnabled || skip >= kSystemFrameLimit) return 0;
    return RtlCaptureStackBackTrace(skip, std::min(max, kSystemFrameLimit - skip), frames, nullptr);
}

void logBackTraceInfo(void** frames, unsigned count, int level) {
    if (!g_logStackInfoEnabled) return;
    const void* modules[kMaxListedModules];
    const void** modulesEnd = modules;

    AUF_LOG(g_qelLog, level, "Backtrace:");
    AUF_LOG(g_qelLog, level, "Frm#\tAddress\tSymbName\n");
    for (unsigned i = 0; i < count; ++i) {
        const Module module(frames[i]);
        if (!module.base()) {
            AUF_LOG(g_qelLog, level, "#%02u\t%08x\t%s+0x%x\n", i, frames[i], "<symbol lookup failed>", 0);
            continue;
        }
        AUF_LOG(g_qelLog, level, "#%02u\t%08x\t%ls!%s+0x%x\n", i, frames[i], module.fileName(), "<base>",
                module.offsetOf(frames[i]));
        if (modulesEnd != std::end(modules) && std::find(modules, modulesEnd, module.base()) == modulesEnd) {
            *modulesEnd++ = module.base();
        }
    }

    AUF_LOG(g_qelLog, level, "Loaded Modules:");
    for (const void* base : std::span(modules, modulesEnd)) {
        AUF_LOG(g_qelLog, level, "%ls\t%08x", Module(base).fileName(), base);
    }
}

void logBackTraceInfo(void** frames, unsigned count) { logBackTraceInfo(frames, count, auf::LL_Debug4); }

void logBackTraceInfo() {
    void* frames[kBackTraceDepth];
    logBackTraceInfo(frames, captureBackTraceInfo(frames, kBackTraceDepth, 0));
}

}  // namespace qel
