// The processor's registers, for the log. Any thread may call these, at any time.
#pragma once

#include <cstdint>

#include "qel/api.hpp"

// The registers of one thread at one moment. On x64 they have their 64-bit names, and r8 to r15 follow.
struct RegisterSnapshot {
#if defined(_WIN64)
    std::uint64_t gs, fs, es, ds, ss, cs, eflags, rip, rdi, rsi, rbp, rsp, rbx, rdx, rcx, rax;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
#else
    std::uint32_t gs, fs, es, ds, ss, cs, eflags, eip, edi, esi, ebp, esp, ebx, edx, ecx, eax;
#endif
};

extern "C" {

// Logs the calling thread's registers at DEBUG4.
VANTREL_API void qelLogRegisters();

// Logs the snapshot at DEBUG4, and returns its stack pointer.
VANTREL_API std::uintptr_t qelPrintRegisters(const RegisterSnapshot* registers);
}
