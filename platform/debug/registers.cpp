/*
 * Writes a register snapshot to the log in one of two layouts. qelLogRegisters captures the
 * registers at its own call and passes them to qelPrintRegisters, which logs them at debug level
 * through logRegisters. The crash filter calls logRegisters directly, with a fatal level and the
 * denser layout. Nothing here checks g_logStackInfoEnabled; the crash filter does that before it
 * calls.
 */
#include "platform/debug/registers.hpp"

#include <windows.h>

#include "platform/core/log.hpp"
#include "platform/debug/machine_context.hpp"

namespace qel::internal {

// The general registers first, then the rest.
void logRegisters(const RegisterSnapshot& r, auf::LogLevel level, RegisterLayout layout) {
    AUF_LOG(g_qelLog, level, "Registers dump:\n");
#if defined(_WIN64)
    // The 24 registers go out in three calls of eight. Names sit in the format string and values
    // in the argument list, so both must change together, or a value appears under another
    // register's name.
    if (layout == RegisterLayout::kOnePerLine) {
        AUF_LOG(g_qelLog, level,
                "[reg] rax    %016x\n[reg] rcx    %016x\n[reg] rdx    %016x\n[reg] rbx    %016x\n"
                "[reg] rsp    %016x\n[reg] rbp    %016x\n[reg] rsi    %016x\n[reg] rdi    %016x\n",
                r.rax, r.rcx, r.rdx, r.rbx, r.rsp, r.rbp, r.rsi, r.rdi);
        AUF_LOG(g_qelLog, level,
                "[reg] r8     %016x\n[reg] r9     %016x\n[reg] r10    %016x\n[reg] r11    %016x\n"
                "[reg] r12    %016x\n[reg] r13    %016x\n[reg] r14    %016x\n[reg] r15    %016x\n",
                r.r8, r.r9, r.r10, r.r11, r.r12, r.r13, r.r14, r.r15);
        AUF_LOG(g_qelLog, level,
                "[reg] rip    %016x\n[reg] eflags %08x\n[reg] cs     %08x\n[reg] ss     %08x\n"
                "[reg] ds     %08x\n[reg] es     %08x\n[reg] fs     %08x\n[reg] gs     %08x\n",
                r.rip, r.eflags, r.cs, r.ss, r.ds, r.es, r.fs, r.gs);
    } else {
        // The same registers in the same order as above, but with spaces inside each group of
        // eight, so that a crash gets three lines rather than twenty-four.
        AUF_LOG(g_qelLog, level,
                "[reg] rax    %016x [reg] rcx    %016x [reg] rdx    %016x [reg] rbx    %016x "
                "[reg] rsp    %016x [reg] rbp    %016x [reg] rsi    %016x [reg] rdi    %016x\n",
                r.rax, r.rcx, r.rdx, r.rbx, r.rsp, r.rbp, r.rsi, r.rdi);
        AUF_LOG(g_qelLog, level,
                "[reg] r8     %016x [reg] r9     %016x [reg] r10    %016x [reg] r11    %016x "
                "[reg] r12    %016x [reg] r13    %016x [reg] r14    %016x [reg] r15    %016x\n",
                r.r8, r.r9, r.r10, r.r11, r.r12, r.r13, r.r14, r.r15);
        AUF_LOG(g_qelLog, level,
                "[reg] rip    %016x [reg] eflags %08x [reg] cs     %08x [reg] ss     %08x "
                "[reg] ds     %08x [reg] es     %08x [reg] fs     %08x [reg] gs     %08x\n",
                r.rip, r.eflags, r.cs, r.ss, r.ds, r.es, r.fs, r.gs);
    }
#else
    // A 32-bit snapshot has no r8 to r15, so two calls of eight cover its 16 registers, all
    // printed with eight digits.
    if (layout == RegisterLayout::kOnePerLine) {
        AUF_LOG(g_qelLog, level,
                "[reg] eax    %08x\n[reg] ecx    %08x\n[reg] edx    %08x\n[reg] ebx    %08x\n"
                "[reg] esp    %08x\n[reg] ebp    %08x\n[reg] esi    %08x\n[reg] edi    %08x\n",
                r.eax, r.ecx, r.edx, r.ebx, r.esp, r.ebp, r.esi, r.edi);
        AUF_LOG(g_qelLog, level,
                "[reg] eip    %08x\n[reg] eflags %08x\n[reg] cs     %08x\n[reg] ss     %08x\n"
                "[reg] ds     %08x\n[reg] es     %08x\n[reg] fs     %08x\n[reg] gs     %08x\n",
                r.eip, r.eflags, r.cs, r.ss, r.ds, r.es, r.fs, r.gs);
    } else {
        AUF_LOG(g_qelLog, level,
                "[reg] eax    %08x [reg] ecx    %08x [reg] edx    %08x [reg] ebx    %08x "
                "[reg] esp    %08x [reg] ebp    %08x [reg] esi    %08x [reg] edi    %08x\n",
                r.eax, r.ecx, r.edx, r.ebx, r.esp, r.ebp, r.esi, r.edi);
        AUF_LOG(g_qelLog, level,
                "[reg] eip    %08x [reg] eflags %08x [reg] cs     %08x [reg] ss     %08x "
                "[reg] ds     %08x [reg] es     %08x [reg] fs     %08x [reg] gs     %08x\n",
                r.eip, r.eflags, r.cs, r.ss, r.ds, r.es, r.fs, r.gs);
    }
#endif
}

}  // namespace qel::internal

void qelLogRegisters() {
    // Zeroed first, so a field that the capture leaves alone reads as zero and not as stale stack
    // contents.
    CONTEXT context = {};
    // This function's own code has run by now, so scratch registers may no longer hold what the
    // caller had in them.
    RtlCaptureContext(&context);
    const RegisterSnapshot registers = qel::internal::snapshotOf(context);
    qelPrintRegisters(&registers);
}

// The pointer must not be null. The result is the stack pointer stored in the snapshot, not the
// current one, and qelLogRegisters ignores it.
std::uintptr_t qelPrintRegisters(const RegisterSnapshot* registers) {
    qel::internal::logRegisters(*registers, auf::LL_Debug4, qel::internal::RegisterLayout::kOnePerLine);
    return qel::internal::stackPointer(*registers);
}
