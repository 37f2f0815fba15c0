/*
 * Sends raw records through the trace functions beneath the log statements and collects what a
 * hook receives: committed records in order, and a flush as null data.
 */
#include "auf/log/core/delivery.hpp"
#include "tests/support/runtime.hpp"

namespace {

using namespace auf::internal;

// Global because the hook captures nothing.
std::vector<std::string> g_seen;

void send(std::string_view text, void (*finish)(void*) = traceCommitMessage) {
    void* handle = nullptr;
    // A null result means there is no record to finish; otherwise the handle is committed or
    // abandoned once.
    if (void* const memory = traceAllocMessage(text.size(), handle)) {
        text.copy(static_cast<char*>(memory), text.size());
        finish(handle);
    }
}

using TraceRecords = test::RuntimeTest;

TEST_F(TraceRecords, ReachTheHookInOrderWithTheFlushes) {
    send("without a thread");
    setTraceHook([](const void* data, std::size_t size) {
        EXPECT_FALSE(quiesceLogDispatch());
        g_seen.push_back(data ? std::string(static_cast<const char*>(data), size) : "flush");
    });
    send("first");
    send("abandoned", traceAbandonMessage);
    send("second");
    auf::logFlush();

    setTraceHook(nullptr);
    EXPECT_TRUE(quiesceLogDispatch());
    send("without a hook");
    auf::logFlush();
    EXPECT_THAT(g_seen, testing::ElementsAre("first", "second", "flush"));
}

}  // namespace
