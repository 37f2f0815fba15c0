// Ending the process from a state that it cannot continue in. Any thread may call these, at any time.
#pragma once

#include "qel/api.hpp"

namespace qel {

// Why the process ends. A copy lies in the aborting stack frame, where a crash dump shows it.
struct VANTREL_API AbortReason {
    constexpr explicit AbortReason(int reasonCode) : code(reasonCode) {}

    int code;
    char text[256] = {};
};

// The exception code of an abort is this, with the reason's code in its low bits.
inline constexpr unsigned kAbortExceptionCode = 0xC0010000;

// Sets the reason that the next abort reports. Until then it is 0.
VANTREL_API void setAbortReason(const AbortReason& reason);

// Flushes the log and raises an exception that cannot be continued.
[[noreturn]] VANTREL_API void abort();

// Logs the calling thread's backtrace first.
[[noreturn]] VANTREL_API void abortWithStackTrace();

// The C runtime's exit.
[[noreturn]] VANTREL_API void exit(int status);

// Log a line through the legacy interface (auf/log/legacy.hpp). A fatal one then aborts.
VANTREL_PRINTF(2, 3) VANTREL_API void trace(bool fatal, const char* format, ...);
[[noreturn]] VANTREL_PRINTF(1, 2) VANTREL_API void traceFatal(const char* format, ...);
VANTREL_API void traceFlush();

// For the host's own use.
extern VANTREL_API int g_qelFatalExit;

}  // namespace qel

extern "C" {

// qel::abortWithStackTrace, for C.
[[noreturn]] VANTREL_API void qel_abort_with_stacktrace();

// Logs the failed assertion and aborts with a backtrace.
[[noreturn]] VANTREL_API void qelAssertFailure(const char* expression, const char* file, unsigned line);
}
