#include "platform/debug/guarded_call.hpp"

#include "platform/sync/thread_local.hpp"

namespace qel::internal {
namespace {

struct Guard {
    ExceptionFilter filter;
    Guard* outer;
    void* jumpBuffer[5];
};

ThreadLocal<Guard*> g_innermostGuard;

// The frame that the system names lies below the guard that it belongs to, and above any inner one.
Guard* guardOf(const void* frame) {
    Guard* guard = g_innermostGuard.get();
    while (guard && static_cast<const void*>(guard) < frame) guard = guard->outer;
    return guard;
}

// The system aligns the stack of a handler less strictly than the compiler assumes on x86.
[[gnu::used, gnu::force_align_arg_pointer]] EXCEPTION_DISPOSITION NTAPI
handleException(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                void* /*dispatcher*/) asm("vantrel_handle_exception");

EXCEPTION_DISPOSITION NTAPI handleException(EXCEPTION_RECORD* record, void* frame, CONTEXT* context, void*) {
    constexpr DWORD kUnwinding = EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND;
    Guard* const guard = guardOf(frame);
    EXCEPTION_POINTERS exception = {record, context};
    if (guard && (record->ExceptionFlags & kUnwinding) == 0 &&
        guard->filter(record->ExceptionCode, &exception) == EXCEPTION_EXECUTE_HANDLER) {
        __builtin_longjmp(guard->jumpBuffer, 1);
    }
    return ExceptionContinueSearch;
}

#if defined(_WIN64)

// Handlers are found in a table, by the function that a frame belongs to.
struct HandlerListRestorer {};

[[gnu::noinline]] void callWithHandler(void (*function)(void*), void* argument) {
    asm(".seh_handler vantrel_handle_exception, @except");
    function(argument);
    asm volatile("nop");  // Keeps the call from becoming a jump, and its return address out of the epilogue.
}

#else

// The handlers of a thread form a list through its stack.
#pragma GCC diagnostic ignored \
    "-Warray-bounds"  // The compiler takes the thread block's offset for an address.
EXCEPTION_REGISTRATION_RECORD*& handlerList() {
    return reinterpret_cast<NT_TIB*>(NtCurrentTeb())->ExceptionList;
}

struct HandlerListRestorer {
    ~HandlerListRestorer() { handlerList() = saved; }
    EXCEPTION_REGISTRATION_RECORD* const saved = handlerList();
};

[[gnu::noinline]] void callWithHandler(void (*function)(void*), void* argument) {
    EXCEPTION_REGISTRATION_RECORD registration = {};
    const HandlerListRestorer restorer;
    registration.Next = restorer.saved;
    registration.Handler = handleException;
    handlerList() = &registration;
    function(argument);
}

#endif

}  // namespace

bool guardedCall(void (*function)(void*), void* argument, ExceptionFilter filter) {
    Guard guard = {filter, g_innermostGuard.get(), {}};
    const ThreadLocal<Guard*>::Scope innermost(g_innermostGuard, &guard);
    [[maybe_unused]] const HandlerListRestorer afterJump;
    if (__builtin_setjmp(guard.jumpBuffer) != 0) return false;
    callWithHandler(function, argument);
    return true;
}

}  // namespace qel::internal
