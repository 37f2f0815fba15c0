// Trace channels: binary records that reach the hooks of a consumer in order with the log's lines.
//
//     constinit AufTraceChannel g_frames = {.extraSize = sizeof(FrameTimes)};
//     aufTraceRegisterChannel(&g_frames, "frames");
//     if (g_frames.enabled) aufTrace(g_frames, &frame, sizeof frame, &times);
//
// Records travel through the log thread's queue, so they cost a producer a copy and no lock, and are dropped
// while there is no log thread (before the library starts, or when the log is synchronous) or no room. The
// registry of channels and hooks lives from the library's start to its stop; hosts register and install
// again after each start. Any thread may call these functions.
#pragma once

#include <cstdint>

#include "qel/api.hpp"

// Owned by its producer, usually static.
struct AufTraceChannel {
    void* registration;    // set by aufTraceRegisterChannel
    unsigned extraSize;    // of the block that every record carries after its data
    std::uint8_t enabled;  // aufTrace takes records only while this is not 0
    std::uint32_t reserved[3];
};

// Called on the log thread for each record, with its channel, its data, and its extra block just behind the
// data; and with a null channel, and nothing else that means anything, for each flush of the log.
using AufTraceHook = void (*)(const AufTraceChannel* channel, const void* data, unsigned size,
                              const void* extra, void* userData);

extern "C" {

// The library's own, whose records carry 48 bytes of extra. Enabled while the library runs with the standard
// output appender preinstalled.
extern VANTREL_API AufTraceChannel g_aufLogChannel;

// False while the library is stopped. The name is not kept.
VANTREL_API bool aufTraceRegisterChannel(AufTraceChannel* channel, const char* name);

// Copies a record of `size` bytes and the channel's extra block; either pointer may be null, which leaves
// that part unwritten. False if it was dropped.
VANTREL_API bool aufTrace(const AufTraceChannel& channel, const void* data, unsigned size, const void* extra);

// Reserves a record to be filled in place, whether the channel is enabled or not: returns its data and sets
// `extra` to its extra block, or returns null. The handle must then be given to aufTraceCommit, which sends
// the record, or to aufTraceAbandon, which drops it, before the library stops.
VANTREL_API void* aufTraceAlloc(const AufTraceChannel& channel, unsigned size, void*& handle, void*& extra);
VANTREL_API void aufTraceCommit(void* handle);
VANTREL_API void aufTraceAbandon(void* handle);

// Flushes the log (auf::logFlush), which gives each hook a flush call, while the library runs.
VANTREL_API void aufTraceFlush();

// 1 while records or lines are being dropped for want of room, else 0.
VANTREL_API int aufTraceReadResetAllocFails();

// Hooks are called in the order of installation. The same pair installed twice is called twice. Installing
// fails while the library is stopped. Removing takes out the first that matches, and returns once the log
// thread has stopped calling it (unless a hook removes it, whose call then still ends).
VANTREL_API bool aufTraceInstallHook(AufTraceHook hook, void* userData);
VANTREL_API void aufTraceRemoveHook(AufTraceHook hook);
VANTREL_API void aufTraceRemoveHookEx(AufTraceHook hook, void* userData);

}  // extern "C"

namespace auf {

class Dispatcher;

// The C++ names of aufTrace, aufTraceAlloc, aufTraceCommit and aufTraceFlush, with the same rules.
VANTREL_API bool trace(const AufTraceChannel& channel, const void* data, unsigned size, const void* extra);
VANTREL_API void* traceAlloc(const AufTraceChannel& channel, unsigned size, void*& handle, void*& extra);
VANTREL_API void traceCommit(void* handle);
VANTREL_API void traceFlush();

// Records have no dispatcher of their own: null.
VANTREL_API Dispatcher* traceDispatcher();

}  // namespace auf
