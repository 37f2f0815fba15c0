/*
 * Logs a crash with its registers, stack and backtrace, then answers whether the search for a
 * handler goes on. Unhandled exceptions enter through topLevelFilter, which asks
 * winSehLoggingExceptionFilter first and the host's earlier filter after it; the logging filter
 * also has the signature that guardedCall expects. A stack overflow takes a detour through
 * OverflowReport, which logs on a second thread. Two thread-local flags stop recursion, and
 * g_dontTerminateOnThreadException changes the answers of both filters.
 */
#include "platform/debug/exception_filter.hpp"

#include <atomic>
#include <cstdint>
#include <new>
#include <optional>

#include "platform/core/log.hpp"
#include "platform/debug/debug_help.hpp"
#include "platform/debug/machine_context.hpp"
#include "platform/debug/registers.hpp"
#include "platform/sync/thread_local.hpp"
#include "platform/system/handle.hpp"
#include "qel/backtrace.hpp"
#include "qel/clock.hpp"
#include "qel/thread.hpp"

namespace qel {
namespace {

constexpr unsigned kLogDeliveryUs = 500'000;
constexpr DWORD kOverflowReportMs = 10'000;
constexpr std::uintptr_t kStackDumpAlignment = 16;

// Covers the whole of topLevelFilter, the host's earlier filter included, while g_loggingCrash
// covers the logging filter, which can also be called without it.
internal::ThreadLocal<bool> g_inTopLevelFilter;
internal::ThreadLocal<bool> g_loggingCrash;
// Empty means not installed. A held null is different: the process had no filter before, and
// removal must put that null back.
std::optional<LPTOP_LEVEL_EXCEPTION_FILTER> g_previousFilter;

// Null for an exception that is not a crash.
const char* crashName(unsigned code) {
#define NAME(exception) \
    case exception: return #exception
    switch (code) {
        NAME(EXCEPTION_GUARD_PAGE);
        NAME(EXCEPTION_DATATYPE_MISALIGNMENT);
        NAME(EXCEPTION_ACCESS_VIOLATION);
        NAME(EXCEPTION_IN_PAGE_ERROR);
        NAME(EXCEPTION_INVALID_HANDLE);
        NAME(EXCEPTION_ILLEGAL_INSTRUCTION);
        NAME(EXCEPTION_NONCONTINUABLE_EXCEPTION);
        NAME(EXCEPTION_ARRAY_BOUNDS_EXCEEDED);
        NAME(EXCEPTION_FLT_DENORMAL_OPERAND);
        NAME(EXCEPTION_FLT_DIVIDE_BY_ZERO);
        NAME(EXCEPTION_FLT_INVALID_OPERATION);
        NAME(EXCEPTION_INT_DIVIDE_BY_ZERO);
        NAME(EXCEPTION_PRIV_INSTRUCTION);
        NAME(EXCEPTION_STACK_OVERFLOW);
        NAME(CONTROL_C_EXIT);
    default: return nullptr;
    }
#undef NAME
}

// Registers, stack and backtrace of the thread that crashed.
void logCrashContext(const CONTEXT& context) {
    internal::logRegisters(internal::snapshotOf(context), auf::LL_Fatal, internal::RegisterLayout::kInRows);
    // Rounding down to 16 bytes starts the dump at or just below the stack pointer, so no live
    // word is skipped: 0x12FF68 becomes 0x12FF60.
    logStackStartingFrom(
        reinterpret_cast<const void*>(internal::stackPointer(context) & ~(kStackDumpAlignment - 1)),
        auf::LL_Fatal);
    void* frames[kBackTraceDepth];
    unsigned count = 0;
    if (win::g_logStackInfoDbgHelpEnabled) {
        // This scope ends, and with it the hold on the mutex, before logBackTraceInfo is called.
        // If the symbols cannot be reached, count stays 0.
        internal::DebugHelp help;
        if (help.reach(internal::DebugHelpLevel::kSymbols)) {
            count = help.walk(context, GetCurrentThread(), nullptr, frames, 0);
        }
    }
    logBackTraceInfo(frames, count, auf::LL_Fatal);
}

// A thread whose stack has overflowed has no room left to log, so another thread logs for it. The crashed
// thread waits for it only so long, and whichever of the two is last frees the report.
class OverflowReport {
public:
    static void logOnOtherThread(const CONTEXT& context) {
        auto* const report = new (std::nothrow) OverflowReport(context);
        if (!report) return;
        // Without the event the crashed thread could not wait, so no thread is created. Until
        // threadStart the report has one owner and is deleted directly rather than released.
        WinThread* const thread = report->logged_ ? threadCreate("CreateThreadTest", run, false) : nullptr;
        if (!thread) {
            delete report;
            return;
        }
        threadStart(thread, report);
        // If the ten seconds run out, the crashed thread gives up its share and goes on, and the
        // report lives until run releases it.
        WaitForSingleObject(report->logged_.get(), kOverflowReportMs);
        report->release();
    }

private:
    explicit OverflowReport(const CONTEXT& context)
        : logged_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), context_(context) {}

    static void run(void* argument) {
        auto* const report = static_cast<OverflowReport*>(argument);
        logCrashContext(report->context_);
        SetEvent(report->logged_.get());
        report->release();
    }

    void release() {
        // The count starts at 2, one for each thread. fetch_sub returns the value before the
        // subtraction, so whoever sees 1 is the last.
        if (users_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    const internal::OwnedHandle logged_;
    const CONTEXT context_;  // a copy, as the crashed thread may stop waiting
    std::atomic<int> users_ = 2;
};

// Resuming after one of the system's own faults would only raise it again.
bool canResume(const EXCEPTION_RECORD& record) {
    // The top bit marks a warning or an error, the application bit a code that is not the
    // system's. 0xC0000005 has the first alone and is a system fault; 0xE0000001 has both and is
    // not.
    const bool isSystemFault = (record.ExceptionCode & ERROR_SEVERITY_WARNING) != 0 &&
                               (record.ExceptionCode & APPLICATION_ERROR_MASK) == 0;
    return !isSystemFault && (record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0;
}

[[gnu::force_align_arg_pointer]] LONG WINAPI topLevelFilter(EXCEPTION_POINTERS* exception) {
    const internal::ThreadLocal<bool>::Scope inFilter(g_inTopLevelFilter, true);
    if (inFilter.previous()) return EXCEPTION_CONTINUE_SEARCH;

    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    LONG answer = priv::winSehLoggingExceptionFilter(record.ExceptionCode, exception);
    const LPTOP_LEVEL_EXCEPTION_FILTER previous = g_previousFilter.value_or(nullptr);
    if (answer == EXCEPTION_CONTINUE_SEARCH && previous) answer = previous(exception);
    // The codes that crashName lists are all system faults, so resuming concerns other exceptions,
    // such as an application's own. An earlier filter has run by then, and its answer is
    // overridden.
    return priv::g_dontTerminateOnThreadException && canResume(record) ? EXCEPTION_CONTINUE_EXECUTION
                                                                       : answer;
}

}  // namespace

bool priv::g_dontTerminateOnThreadException = false;

int priv::winSehLoggingExceptionFilter(unsigned code, EXCEPTION_POINTERS* exception) {
    const char* const name = crashName(code);
    if (!name) return EXCEPTION_CONTINUE_SEARCH;
    // A crash in what logs a crash, an appender's say, would come back here until the stack ran out.
    const internal::ThreadLocal<bool>::Scope logging(g_loggingCrash, true);
    if (logging.previous()) return EXCEPTION_CONTINUE_SEARCH;
    AUF_LOG(g_qelLog, auf::LL_Fatal, "An exception occurred: %s (%X) at address %p\n", name, code,
            exception->ExceptionRecord->ExceptionAddress);
    if (g_logStackInfoEnabled && exception->ContextRecord) {
        if (code == EXCEPTION_STACK_OVERFLOW) {
            OverflowReport::logOnOtherThread(*exception->ContextRecord);
        } else {
            logCrashContext(*exception->ContextRecord);
        }
    }

    const bool take = g_dontTerminateOnThreadException;
    if (take) {
        AUF_LOG(g_qelLog, auf::LL_Warning,
                "LOOK! QEL is executing the empty SEH handler and continuing, because "
                "g_dontTerminateOnThreadException was set. This WILL result in program malfunction\n");
    } else {
        AUF_LOG(g_qelLog, auf::LL_Warning,
                "QEL is passing the exception on to the next SEH handler, whichever it is\n");
    }
    sleep(kLogDeliveryUs);  // Not a flush: the crashed thread may hold what the log thread needs.
    // In a guardedCall the first answer abandons the call, and the second leaves the exception to
    // handlers further out.
    return take ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

// Install and remove must alternate: a second install would record topLevelFilter as its own
// predecessor and lose the host's filter.
void internal::installTopLevelFilter() { g_previousFilter = SetUnhandledExceptionFilter(topLevelFilter); }

void internal::removeTopLevelFilter() {
    if (g_previousFilter) SetUnhandledExceptionFilter(*g_previousFilter);
    g_previousFilter.reset();
}

}  // namespace qel
