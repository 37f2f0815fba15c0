// Backtraces and stack dumps for the log. Any thread may call these, at any time.
//
//     void* frames[qel::kBackTraceDepth];
//     const unsigned count = qel::captureBackTraceInfo(frames, qel::kBackTraceDepth, 0);
//     ...
//     qel::logBackTraceInfo(frames, count, auf::LL_Warning);
//
// A frame is logged as "module!function+offset" when the system's debug help library ("dbghelp.dll") is there
// and knows the function, and as "module!<base>+offset" from the module's start otherwise. Everything that
// uses that library takes one lock, so backtraces of several threads are logged one after the other.
#pragma once

#include "qel/api.hpp"

namespace qel {

// Whether backtraces and stack dumps are taken at all. Starting the library under a debugger clears it.
extern VANTREL_API bool g_logStackInfoEnabled;

// Whether the backtraces of other threads are taken.
extern VANTREL_API bool g_logStackInfoOtherThreadsEnabled;

namespace win {

// Whether the debug help library is used, and whether the calling thread's frames are captured at all.
extern VANTREL_API bool g_logStackInfoDbgHelpEnabled;

}  // namespace win

// The most return addresses that the library's own backtraces hold.
inline constexpr unsigned kBackTraceDepth = 32;

// Stores the calling thread's return addresses, innermost first, and returns their number. The first `skip`
// are left out; with 0 the first is in this function. The system looks at no more than 62 frames, skipped
// ones included.
VANTREL_API unsigned captureBackTraceInfo(void** frames, unsigned max, unsigned skip);

// The same for any thread of the process, whose innermost frame is the instruction that it was at. Another
// thread is stopped for as long as it takes to copy its registers and the used part of its stack, and the
// copy is read afterwards, which needs the debug help library. Gives 0 when that thread has ended, and logs
// why.
VANTREL_API unsigned captureBackTraceInfoForThread(unsigned threadId, void** frames, unsigned max);

// Log captured frames at `level` (an auf::LogLevel), DEBUG4 by default, followed by the modules that they
// lie in.
VANTREL_API void logBackTraceInfo(void** frames, unsigned count, int level);
VANTREL_API void logBackTraceInfo(void** frames, unsigned count);

// Log the innermost kBackTraceDepth frames of the calling thread, or of the thread with that id, at DEBUG4.
VANTREL_API void logBackTraceInfo();
VANTREL_API void logBackTraceInfoForThread(unsigned threadId);

// Log the calling thread's stack as words, from `from` (or from here) towards the thread's start, at
// `level` (DEBUG4 by default). A dump ends where the memory does, after 4096 words, or at the outermost
// frame of a thread that the library made. Under anonymisation each row shows only its first character.
VANTREL_API void logStack();
VANTREL_API void logStackStartingFrom(const void* from);
VANTREL_API void logStackStartingFrom(const void* from, int level);

namespace priv {

// The end of the committed, readable region that holds `address`, or `address` itself when it is not
// readable (a guard page, for one).
VANTREL_API const void* readableEnd(const void* address);

// Reads one word of the process's memory, which need not be readable. `out` is 0 unless it returns true.
VANTREL_API bool safeRead(unsigned& out, const unsigned* address);

// Copies the name of the function that holds `address` into the buffer, cutting it to fit. Without the
// debug help library's use the name is "<unknown>". False when no name is known.
VANTREL_API bool symbolFromAddress(const void* address, char* buffer, unsigned size);

// Lets go of the debug help library and what it loaded; the next backtrace loads it again. The library's
// stop calls this.
VANTREL_API void unloadDebugInfo();

}  // namespace priv
}  // namespace qel
