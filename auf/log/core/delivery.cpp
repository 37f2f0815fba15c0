/*
 * Starts and stops the log of the process, and carries binary trace records to its log thread. The
 * work is done by the router of the process's factory. Calls that need the log thread go through
 * withThread and have no effect without one.
 */
#include "auf/log/core/delivery.hpp"

#include <atomic>

#include "auf/log/core/router.hpp"
#include "auf/log/text.hpp"

namespace auf {
namespace {

constinit std::atomic<bool> g_loggingStarted = false;

internal::LogRouter& processRouter() { return LogFactory::instance().router(); }

}  // namespace

int g_configLogHookStdoutPreinstalled = 0;

void logFlush() {
    // Flushing alone is no reason to make a factory, so this asks for the current one.
    if (LogFactory* const factory = internal::currentLogFactory()) factory->flush();
}

namespace internal {

void startLogDelivery() {
    // Added before delivery starts, so that the appender is in place by then.
    if (g_configLogHookStdoutPreinstalled != 0) LogFactory::instance().addAppender(createStdoutLogAppender());
    g_loggingStarted = true;
    processRouter().startDelivery();
}

void closeLogDelivery() {
    g_loggingStarted = false;
    // The flag is down by now, and this waits for thread starts that were already under way. Its
    // result does not matter here.
    static_cast<void>(processRouter().awaitTraceThreadStarts());
}

void stopLogDelivery() {
    closeLogDelivery();  // First, or an appender that is added meanwhile would bring the thread back.
    // Between the two other steps: no new log thread can start any more, and the teardown has not
    // yet taken away the one that still delivers.
    logFlush();
    processRouter().teardown();
}

bool isLoggingStarted() { return g_loggingStarted; }

void* traceAllocMessage(std::size_t size, void*& handle) {
    // Stays null if there is no log thread to ask, and the caller's handle is then left as it was.
    void* memory = nullptr;
    processRouter().withThread(
        [&](AsyncTraceThread& thread) { memory = thread.allocTraceRecord(size, handle); });
    return memory;
}

void traceCommitMessage(void* handle) {
    processRouter().withThread([&](const AsyncTraceThread& thread) { thread.transport().post(handle); });
}

void traceAbandonMessage(void* handle) {
    processRouter().withThread([&](const AsyncTraceThread& thread) { thread.transport().abandon(handle); });
}

void setTraceHook(TraceHook hook) {
    // Taking the hook away with null starts no thread. A new hook needs the thread first, or there
    // would be nothing to set it on.
    if (hook) processRouter().startTraceThread();
    processRouter().withThread([&](AsyncTraceThread& thread) { thread.setTraceHook(hook); });
}

bool quiesceLogDispatch() { return processRouter().quiesce(); }

}  // namespace internal
}  // namespace auf
