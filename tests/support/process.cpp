#include "tests/support/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdlib>

namespace test {
namespace {

using SetEventFunction = BOOL(WINAPI*)(HANDLE);

std::atomic<DWORD> g_countedThread;
std::atomic<int> g_setEventCalls;

BOOL WINAPI countingSetEvent(HANDLE event) {
    if (GetCurrentThreadId() == g_countedThread) ++g_setEventCalls;
    return SetEvent(event);
}

void redirectImport(SetEventFunction from, SetEventFunction to) {
    auto* const image = reinterpret_cast<char*>(GetModuleHandleW(L"vantrel.dll"));
    const auto* headers =
        reinterpret_cast<IMAGE_NT_HEADERS*>(image + reinterpret_cast<IMAGE_DOS_HEADER*>(image)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& table = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IAT];
    auto* const entries = reinterpret_cast<SetEventFunction*>(image + table.VirtualAddress);
    for (std::size_t i = 0; i < table.Size / sizeof *entries; ++i) {
        if (entries[i] != from) continue;
        DWORD previous = 0;
        VirtualProtect(static_cast<void*>(&entries[i]), sizeof *entries, PAGE_READWRITE, &previous);
        entries[i] = to;
        return;
    }
    std::abort();
}

}  // namespace

int threadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 thread = {};
    thread.dwSize = sizeof thread;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread)) {
        count += thread.th32OwnerProcessID == GetCurrentProcessId();
    }
    CloseHandle(snapshot);
    return count;
}

// By trying them, since not every system that runs the tests keeps the figure.
int handleCount() {
    int count = 0;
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
    g_countedThread = GetCurrentThreadId();
    g_setEventCalls = 0;
    redirectImport(SetEvent, countingSetEvent);
}

SetEventCounter::~SetEventCounter() { redirectImport(countingSetEvent, SetEvent); }

int SetEventCounter::count() const { return g_setEventCalls; }

}  // namespace test
