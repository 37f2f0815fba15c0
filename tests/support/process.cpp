/*
 * Measures the test's own process through the system's thread list and handle queries, and counts
 * one thread's SetEvent calls by redirecting an import of vantrel.dll. The leak check compares the
 * handle counts from before and after its cycles. The counter's state is global, because the
 * replacement function gets no object, so two counters alive at once would disturb each other.
 */
#include "tests/support/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tests/support/imports.hpp"

namespace test {
namespace {

std::atomic<DWORD> g_countedThread;
std::atomic<int> g_setEventCalls;

BOOL WINAPI countingSetEvent(HANDLE event) {
    if (GetCurrentThreadId() == g_countedThread) ++g_setEventCalls;
    return SetEvent(event);
}

// What vantrel.dll's import of SetEvent is to call.
void* g_setEvent = nullptr;

void pointSetEventAt(void* function) {
    g_setEvent = function;
    const int redirected = redirectImports(GetModuleHandleW(L"vantrel.dll"), [](const char* name, void*) {
        return std::strcmp(name, "SetEvent") == 0 ? g_setEvent : nullptr;
    });
    // With no import replaced, the count would stay 0 whatever the DLL did.
    if (redirected == 0) std::abort();
}

}  // namespace

int threadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 thread = {};
    thread.dwSize = sizeof thread;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread)) {
        // The snapshot holds the threads of every process, whatever id it is given.
        count += thread.th32OwnerProcessID == GetCurrentProcessId();
    }
    CloseHandle(snapshot);
    return count;
}

// By trying them, since not every system that runs the tests keeps the figure.
int handleCount() {
    int count = 0;
    // Handle values are multiples of 4; this tries 4 to 4092, and higher ones go uncounted.
    for (ULONG_PTR value = 4; value < 4096; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
    }
    return count;
}

void expectCyclesLeaveNothing(int times, const std::function<void()>& cycle) {
    cycle();
    const int handles = handleCount();
    for (int i = 0; i < times; ++i) cycle();
    EXPECT_EQ(handleCount(), handles);
    EXPECT_EQ(threadCount(), 1);
}

void exitWithExceptionCodes() {
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* exception) WINAPI -> LONG {
        TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
        return EXCEPTION_EXECUTE_HANDLER;
    });
}

SetEventCounter::SetEventCounter() {
    // Thread and count are set before the redirection, so that the first redirected call already
    // finds them.
    g_countedThread = GetCurrentThreadId();
    g_setEventCalls = 0;
    pointSetEventAt(reinterpret_cast<void*>(&countingSetEvent));
}

SetEventCounter::~SetEventCounter() { pointSetEventAt(reinterpret_cast<void*>(&SetEvent)); }

int SetEventCounter::count() const { return g_setEventCalls; }

}  // namespace test
