/*
 * Supplies the table of tracing functions, either one set from outside or one filled by name from
 * the system library.
 */
#include "auf/log/etw/trace_api.hpp"

#include "platform/system/system_library.hpp"

namespace auf::win::internal {
namespace {

const TraceApi* loadSystemTraceApi() {
    // Both are static because callers keep the returned pointer and call through it long after
    // this function has ended.
    static TraceApi api;
    static qel::internal::SystemLibrary library;
    const bool loaded = library.load(L"advapi32.dll", {{"RegisterTraceGuidsW", api.registerTraceGuids},
                                                       {"UnregisterTraceGuids", api.unregisterTraceGuids},
                                                       {"TraceMessage", api.traceMessage},
                                                       {"GetTraceLoggerHandle", api.getTraceLoggerHandle},
                                                       {"GetTraceEnableLevel", api.getTraceEnableLevel},
                                                       {"GetTraceEnableFlags", api.getTraceEnableFlags}});
    return loaded ? &api : nullptr;
}

}  // namespace

constinit const TraceApi* g_suppliedTraceApi = nullptr;

const TraceApi* traceApi() {
    // Tested on each call, so a table supplied later still takes precedence over a system one
    // already loaded.
    if (g_suppliedTraceApi) return g_suppliedTraceApi;
    // The result is kept even when it is null, so a failed load is not tried again.
    static const TraceApi* const system = loadSystemTraceApi();
    return system;
}

}  // namespace auf::win::internal
