// How the library ends the process.
#pragma once

#include "auf/auf_log2.hpp"
#include "qel/abort.hpp"

// Records the reason, which is the name of a FatalReason, logs the message and aborts with a backtrace.
#define VANTREL_FATAL(component, reason, ...)                                                    \
    do {                                                                                         \
        ::qel::setAbortReason(::qel::AbortReason(static_cast<int>(::qel::FatalReason::reason))); \
        AUF_LOG(component, ::auf::LL_Fatal, __VA_ARGS__);                                        \
        ::qel::abortWithStackTrace();                                                            \
    } while (false)

namespace qel {

// The values reach crash reports, in the exception code.
enum class FatalReason {
    kUnspecified = 0,
    kDispatcherNotEmpty = 1,
    kAllocationTooLarge = 2,
    kOutOfMessageMemory = 3,
    kIllegalTransportKey = 4,
    kNoThreadPool = 5,
    kInvalidPriority = 6,
    kOutOfStrandIds = 7,
    kNothingToWaitOn = 8,
    kIllegalTimerState = 9,
    kNoThread = 10,
    kOutOfHeapForMessage = 11,
    kNoReactor = 12,
    kOutOfSystemObjects = 13,
    kNoWinsockExtension = 14,
    kNoCompletionPort = 15,
    kImpossibleDatagramSize = 16,
    kNullEvent = 18,
    kTextConversionFailed = 19,
    kNoSocketFactory = 21,
    kNoTlsBackend = 22,
};

namespace internal {

// Between these two, aborts bypass the process's exception handlers where the system can do that.
void startFailFast();
void stopFailFast();

}  // namespace internal
}  // namespace qel
