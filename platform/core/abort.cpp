/*
 * Ends the process so that the crash report tells why. A reason is stored beforehand in a global;
 * abort copies it to its stack, flushes the log and raises an exception whose code carries the
 * reason. The fatal trace and assertion paths log first and then go through abortWithStackTrace to
 * abort.
 */
#include "qel/abort.hpp"

#include <windows.h>

#include <cstdarg>
#include <cstdlib>

#include "auf/log/legacy.hpp"
#include "platform/core/fatal.hpp"
#include "platform/core/log.hpp"
#include "platform/system/system_library.hpp"
#include "qel/backtrace.hpp"

namespace qel {
namespace {

// Crash dumps are read with this layout.
static_assert(sizeof(AbortReason) == sizeof(int) + 256);

// Initialized at compile time, so that it is valid even for an abort in another object's
// constructor.
constinit AbortReason g_abortReason(0);
void(WINAPI* g_raiseFailFastException)(EXCEPTION_RECORD*, CONTEXT*, DWORD) = nullptr;

}  // namespace

int g_qelFatalExit = 0;

// Looked up by name, as older Windows versions lack the function; abort falls back to
// RaiseException while the pointer is null.
void internal::startFailFast() {
    findEntryPoints(L"kernel32.dll", {{"RaiseFailFastException", g_raiseFailFastException}});
}

void internal::stopFailFast() { g_raiseFailFastException = nullptr; }

// Stays until replaced. Paths that set no reason, such as qelAssertFailure, report the last one
// set, or 0.
void setAbortReason(const AbortReason& reason) { g_abortReason = reason; }

void abort() {
    const AbortReason reason = g_abortReason;
    asm volatile("" : : "r"(&reason) : "memory");  // Keeps the copy in this frame for the crash dump.
    // Must come before the exception, after which this function may not run on.
    auf::logFlush();

    EXCEPTION_RECORD record = {};
    record.ExceptionCode = kAbortExceptionCode | static_cast<DWORD>(reason.code);
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    if (const auto raiseFailFast = g_raiseFailFastException) {
        raiseFailFast(&record, nullptr, FAIL_FAST_GENERATE_EXCEPTION_ADDRESS);
    }
    // Unlike the fail-fast call, this passes through the exception handlers. Should it return, the
    // loop below still ends the process.
    RaiseException(record.ExceptionCode, record.ExceptionFlags, 0, nullptr);
    while (true) TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
}

void abortWithStackTrace() {
    // Logged before abort, whose flush then covers the backtrace too.
    logBackTraceInfo();
    abort();
}

// Runs atexit handlers and static destructors, which abort does not.
void exit(int status) { std::exit(status); }  // NOLINT(concurrency-mt-unsafe): the caller's decision

void trace(bool fatal, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    auf::logvEx(fatal, nullptr, nullptr, true, 0, format, arguments);
    va_end(arguments);
}

void traceFatal(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    auf::logvEx(false, nullptr, nullptr, true, 0, format, arguments);
    va_end(arguments);
    abortWithStackTrace();
}

void traceFlush() { auf::logFlush(); }

}  // namespace qel

void qel_abort_with_stacktrace() { qel::abortWithStackTrace(); }

void qelAssertFailure(const char* expression, const char* file, unsigned line) {
    AUF_LOG(qel::g_qelLog, auf::LL_Fatal, "%s:%u: failed assertion '%s'\n", file, line, expression);
    qel::abortWithStackTrace();
}
