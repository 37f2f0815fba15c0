// What a thread's saved context holds on each processor. The rest of this folder does not ask which one.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qel/registers.hpp"

namespace qel::internal {

#if defined(_WIN64)

// StackWalk64 is told the machine type and interprets the context by it, so this must match the
// CONTEXT that the build defines.
inline constexpr DWORD kStackWalkMachine = IMAGE_FILE_MACHINE_AMD64;

inline std::uintptr_t instructionPointer(const CONTEXT& context) { return context.Rip; }
inline std::uintptr_t framePointer(const CONTEXT& context) { return context.Rbp; }
inline std::uintptr_t stackPointer(const CONTEXT& context) { return context.Rsp; }

// The values fill RegisterSnapshot by position, so their order must follow its declaration.
// Swapping two of the same type, such as Rdi and Rsi, would still compile and put each under the
// other's name.
inline RegisterSnapshot snapshotOf(const CONTEXT& context) {
    return {context.SegGs,  context.SegFs, context.SegEs, context.SegDs, context.SegSs, context.SegCs,
            context.EFlags, context.Rip,   context.Rdi,   context.Rsi,   context.Rbp,   context.Rsp,
            context.Rbx,    context.Rdx,   context.Rcx,   context.Rax,   context.R8,    context.R9,
            context.R10,    context.R11,   context.R12,   context.R13,   context.R14,   context.R15};
}

// Lets code that holds a snapshot and no CONTEXT get the stack pointer without naming the
// register, as qelPrintRegisters does.
inline std::uintptr_t stackPointer(const RegisterSnapshot& registers) { return registers.rsp; }

#else

inline constexpr DWORD kStackWalkMachine = IMAGE_FILE_MACHINE_I386;

inline std::uintptr_t instructionPointer(const CONTEXT& context) { return context.Eip; }
inline std::uintptr_t framePointer(const CONTEXT& context) { return context.Ebp; }
inline std::uintptr_t stackPointer(const CONTEXT& context) { return context.Esp; }

// Sixteen values: six segments, the flags, the instruction pointer and eight general registers.
// The assertion below checks the size but would not notice a changed order.
inline RegisterSnapshot snapshotOf(const CONTEXT& context) {
    return {context.SegGs,  context.SegFs, context.SegEs, context.SegDs, context.SegSs, context.SegCs,
            context.EFlags, context.Eip,   context.Edi,   context.Esi,   context.Ebp,   context.Esp,
            context.Ebx,    context.Edx,   context.Ecx,   context.Eax};
}

inline std::uintptr_t stackPointer(const RegisterSnapshot& registers) { return registers.esp; }

// Hosts read the fields by their offsets.
static_assert(sizeof(RegisterSnapshot) == 16 * sizeof(std::uint32_t));

#endif

}  // namespace qel::internal
