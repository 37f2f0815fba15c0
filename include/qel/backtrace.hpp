// Backtraces for the log. Any thread may call these, at any time.
#pragma once

#include "qel/api.hpp"

namespace qel {

// Whether backtraces are taken at all. Starting the library under a debugger clears it.
extern VANTREL_API bool g_logStackInfoEnabled;

// Stores the calling thread's return addresses, innermost first and without the first `skip`, and returns
// their number. The system looks at no more than 62.
VANTREL_API unsigned captureBackTraceInfo(void** frames, unsigned max, unsigned skip);

// Log each address as a module and an offset, at `level` (an auf::LogLevel) or else at DEBUG4.
VANTREL_API void logBackTraceInfo(void** frames, unsigned count, int level);
VANTREL_API void logBackTraceInfo(void** frames, unsigned count);

// Logs the calling thread's innermost kBackTraceDepth frames.
VANTREL_API void logBackTraceInfo();
inline constexpr unsigned kBackTraceDepth = 32;

}  // namespace qel
