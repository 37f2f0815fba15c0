// The event tracing functions of "advapi32.dll" that the trace appender calls, loaded at run time.
#pragma once

#include <windows.h>

#include <evntrace.h>

#include "qel/api.hpp"

namespace auf::win::internal {

struct TraceApi {
    decltype(&RegisterTraceGuidsW) registerTraceGuids = nullptr;
    decltype(&UnregisterTraceGuids) unregisterTraceGuids = nullptr;
    // Its arguments are (pointer, size) pairs up to a null pointer.
    decltype(&TraceMessage) traceMessage = nullptr;
    decltype(&GetTraceLoggerHandle) getTraceLoggerHandle = nullptr;
    decltype(&GetTraceEnableLevel) getTraceEnableLevel = nullptr;
    decltype(&GetTraceEnableFlags) getTraceEnableFlags = nullptr;
};

// When set, appenders made from then on call these instead of the system's, which no controller can enable
// in some environments. Every entry must be filled.
extern const TraceApi* g_suppliedTraceApi;

// The supplied table, or else the system's, which is loaded on first use and kept. Null when the system
// lacks one of the functions.
const TraceApi* traceApi();

}  // namespace auf::win::internal
