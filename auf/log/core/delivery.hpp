// The process's log as the rest of the library controls it.
#pragma once

#include <cstddef>

#include "auf/log/core/trace_thread.hpp"

namespace auf::internal {

// Null before the DLL's first component is made, and once it is being unloaded.
LogFactory* currentLogFactory();

// Steps of the library's start and stop. Only between them can a factory have a log thread. Closing, the
// first step of stopping, makes sure that no new log thread starts; lines go on to the one that there is.
void startLogDelivery();
void closeLogDelivery();
void stopLogDelivery();
bool isLoggingStarted();

// Binary records that travel in order with the lines. Allocating gives null without a log thread or without
// room; any other record must be committed or abandoned before the library stops.
void* traceAllocMessage(std::size_t size, void*& handle);
void traceCommitMessage(void* handle);
void traceAbandonMessage(void* handle);

// Until the library stops. A hook starts the log thread if need be.
void setTraceHook(TraceHook hook);

// Waits for the calls of appenders, filters and the hook that are under way. False if it could not: when it
// is called from one of them, or they take longer than a flush may.
bool quiesceLogDispatch();

}  // namespace auf::internal
