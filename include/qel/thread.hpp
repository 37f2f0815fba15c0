// System threads. Most work belongs on a pool (auf/thread_pool.hpp) instead.
//
// A new thread waits until it is started, so its scheduling can be chosen first:
//
//     qel::WinThread* thread = qel::threadCreate("mixer", mix, true);
//     qel::win::threadSelectMmCharacteristics(thread, "Pro Audio");
//     threadStart(thread, &mixer);
//     qel::threadJoin(thread);
#pragma once

#include <vector>

#include "qel/api.hpp"

namespace qel {

struct WinThread;
using ThreadEntry = void (*)(void* argument);

// Returns null when the system refuses. `name` is not copied. Every thread must be started. A joinable
// one must then be joined, which frees its record; the record of any other is gone once it is started.
VANTREL_API WinThread* threadCreate(const char* name, ThreadEntry entry, bool joinable);
VANTREL_API void threadJoin(WinThread* thread);

// Always empty on Windows.
VANTREL_API std::vector<unsigned> threadListKnownThreads();

// Names a standard pool. The generic pool is for calls that run or block for long.
enum class ThreadPoolPriority : int { kGeneric = -1, kLow = 0, kNormal = 1, kHigh = 2 };

// "G", "L", "N" or "H", or "?" for a value that is none of them.
VANTREL_API const char* threadPoolStringFromPriority(ThreadPoolPriority priority);

// Set before the library starts: called on every new thread, before it waits to be started.
extern VANTREL_API void (*g_win32ThreadCreationCallback)();

// Win32 priorities and multimedia scheduling (MMCSS). The functions that return bool give false where the
// system has no multimedia scheduling, and while the library is stopped.
namespace win {

// For a thread that has not been started. `task` is not copied. A multimedia priority outside -1 to 2 is
// ignored.
VANTREL_API void threadSelectPriority(WinThread* thread, int priority);
VANTREL_API bool threadSelectMmCharacteristics(WinThread* thread, const char* task);
VANTREL_API bool threadSelectMmPriority(WinThread* thread, int priority);

// For the calling thread. A multimedia priority needs a task.
VANTREL_API void threadSetPriority(int priority);
VANTREL_API bool threadSetMmCharacteristics(const char* task);
VANTREL_API bool threadSetMmPriority(int priority);
VANTREL_API void threadRevokeMmCharacteristics();

}  // namespace win

namespace priv {

// When set, a crash in a thread's entry function ends only that thread. What it was doing stays half done.
extern VANTREL_API bool g_dontTerminateOnThreadException;

}  // namespace priv
}  // namespace qel

extern "C" {

// Creates a thread that is not joinable.
VANTREL_API qel::WinThread* threadCreate(const char* name, qel::ThreadEntry entry);

// Lets the thread call its entry function, and returns its id.
VANTREL_API unsigned threadStart(qel::WinThread* thread, void* argument);

// The system's id of the calling thread, and giving up the rest of its time slice.
VANTREL_API unsigned threadCurrentId();
VANTREL_API void threadYield();

// The seconds that the calling thread has run for, or 0 when the system does not tell.
VANTREL_API double threadCurrentCpuTime();

// Tells an attached debugger the calling thread's name, if g_setThreadNames is set.
VANTREL_API void setCurrentThreadName(const char* name);
extern VANTREL_API bool g_setThreadNames;
}
