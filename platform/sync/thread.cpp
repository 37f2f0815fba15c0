#include "qel/thread.hpp"

#include <windows.h>

#include <process.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "platform/core/fatal.hpp"
#include "platform/core/log.hpp"
#include "platform/crypto/openssl_setup.hpp"
#include "platform/debug/exception_filter.hpp"
#include "platform/debug/guarded_call.hpp"
#include "platform/debug/stack_marker.hpp"
#include "platform/sync/multimedia_scheduling.hpp"
#include "platform/system/handle.hpp"
#include "qel/sync.hpp"

namespace qel {

// The creator writes this until it posts the start event, and the thread reads it afterwards.
struct WinThread {
    const char* name = nullptr;
    unsigned id = 0;
    internal::OwnedHandle startEvent;
    ThreadEntry entry = nullptr;
    void* argument = nullptr;
    const char* mmTask = nullptr;
    int priority = THREAD_PRIORITY_NORMAL;
    int mmPriority = 0;
    internal::OwnedHandle handle;
    bool joinable = false;
};

namespace {

constexpr int kLowestMmPriority = -1;
constexpr int kHighestMmPriority = 2;

void applyScheduling(const WinThread& thread) {
    if (SetThreadPriority(GetCurrentThread(), thread.priority)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "threadWinEntry: Thread is at Win32 priority %d.\n",
                thread.priority);
    } else {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "threadWinEntry: could not set priority to %d\n", thread.priority);
    }

    if (!thread.mmTask) return;
    if (!win::threadSetMmCharacteristics(thread.mmTask)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "MMCSS thread characteristics requested but AvSetMmThreadCharacteristicsA failed "
                "unfortunately.\n");
    } else if (thread.mmPriority != 0) {
        win::threadSetMmPriority(thread.mmPriority);
    }
}

// The system aligns a new thread's stack less strictly than the compiler assumes on x86.
[[gnu::force_align_arg_pointer]] unsigned __stdcall threadWinEntry(void* record) {
    const StackMarker marker;
    auto* const thread = static_cast<WinThread*>(record);

    AUF_LOG(g_qelLog, auf::LL_Debug4, "Created thread %d.\n", threadCurrentId());
    setCurrentThreadName(thread->name);
    if (g_win32ThreadCreationCallback) g_win32ThreadCreationCallback();
    WaitForSingleObject(thread->startEvent.get(), INFINITE);

    applyScheduling(*thread);
    if (!internal::guardedCall(thread->entry, thread->argument, priv::winSehLoggingExceptionFilter)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "Ignored exception and continuing\n");
    }
    win::threadRevokeMmCharacteristics();
    priv::opensslThreadLocalStop();

    if (!thread->joinable) delete thread;
    return 0;
}

// The convention by which debuggers learn a thread's name.
void raiseNamingException(void* name) {
    constexpr DWORD kNamingException = 0x406D1388;
    constexpr ULONG_PTR kNameRecord = 0x1000;
    constexpr ULONG_PTR kCallingThread = 0xFFFFFFFF;
    const ULONG_PTR arguments[] = {kNameRecord, reinterpret_cast<ULONG_PTR>(name), kCallingThread, 0};
    RaiseException(kNamingException, 0, std::size(arguments), arguments);
}

}  // namespace

void (*g_win32ThreadCreationCallback)() = nullptr;

WinThread* threadCreate(const char* name, ThreadEntry entry, bool joinable) {
    auto thread = std::make_unique<WinThread>();
    void* startEvent = nullptr;
    if (!eventCreate(startEvent, "WinThread")) {
        VANTREL_FATAL(g_qelLog, kNoThread, "WinThread::WinThread: eventCreate() failed. Terminating.\n");
    }
    thread->startEvent.reset(startEvent);
    thread->name = name;
    thread->entry = entry;
    thread->joinable = joinable;

    errno = 0;
    _doserrno = 0;
    thread->handle.reset(
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, threadWinEntry, thread.get(), 0, &thread->id)));
    if (!thread->handle) {
        if (const unsigned long error = _doserrno) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "qel::threadCreate(): _beginthreadex() failed, error code: %ld\n", error);
        } else {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::threadCreate(): _beginthreadex() failed\n");
        }
        return nullptr;
    }
    if (!joinable) thread->handle.reset();
    return thread.release();
}

void threadJoin(WinThread* thread) {
    if (!thread || !thread->joinable) return;
    WaitForSingleObject(thread->handle.get(), INFINITE);
    delete thread;
}

std::vector<unsigned> threadListKnownThreads() { return {}; }

const char* threadPoolStringFromPriority(ThreadPoolPriority priority) {
    switch (priority) {
    case ThreadPoolPriority::kGeneric: return "G";
    case ThreadPoolPriority::kLow: return "L";
    case ThreadPoolPriority::kNormal: return "N";
    case ThreadPoolPriority::kHigh: return "H";
    }
    return "?";
}

void win::threadSelectPriority(WinThread* thread, int priority) { thread->priority = priority; }

bool win::threadSelectMmCharacteristics(WinThread* thread, const char* task) {
    if (!internal::g_avrt.isPresent()) return false;
    thread->mmTask = task;
    return true;
}

bool win::threadSelectMmPriority(WinThread* thread, int priority) {
    if (!internal::g_avrt.isPresent()) return false;
    if (priority >= kLowestMmPriority && priority <= kHighestMmPriority) thread->mmPriority = priority;
    return true;
}

void win::threadSetPriority(int priority) {
    if (!SetThreadPriority(GetCurrentThread(), priority)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "threadSetPriority failed\n");
    }
}

}  // namespace qel

bool g_setThreadNames = false;

qel::WinThread* threadCreate(const char* name, qel::ThreadEntry entry) {
    return qel::threadCreate(name, entry, false);
}

unsigned threadStart(qel::WinThread* thread, void* argument) {
    thread->argument = argument;
    const unsigned id = thread->id;  // The record may be gone as soon as the event is set.
    SetEvent(thread->startEvent.get());
    return id;
}

unsigned threadCurrentId() { return GetCurrentThreadId(); }
void threadYield() { Sleep(0); }

double threadCurrentCpuTime() {
    constexpr double kSecondsPerUnit = 1e-7;
    FILETIME creation, exit, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user)) return 0;
    return kSecondsPerUnit *
           static_cast<double>(std::bit_cast<std::uint64_t>(kernel) + std::bit_cast<std::uint64_t>(user));
}

void setCurrentThreadName(const char* name) {
    if (!g_setThreadNames || !IsDebuggerPresent()) return;
    qel::internal::guardedCall(qel::raiseNamingException, const_cast<char*>(name),
                               [](unsigned, EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; });
}
