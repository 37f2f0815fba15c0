// The log thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "auf/dispatcher.hpp"
#include "auf/log/core/chains.hpp"

namespace auf {

// Is given each trace record on the log thread, and (null, 0) for each flush.
using TraceHook = void (*)(const void* data, std::size_t size);

// Takes lines, object names, trace records and flush requests from one FIFO to the normal chain. Any thread
// may post them. Only `flush` and `stop` wait; the others drop what does not fit.
class AsyncTraceThread final : public ReferenceCounted, private IDispatcher, private IHook {
public:
    enum class FlushMode : bool { kQueueOnly = false, kAppendersToo = true };

    // Null on failure.
    static IntrusivePtr<AsyncTraceThread> start(internal::LogChains& chains);

    // Delivers what is queued and waits for the thread to end. False if it may still be running.
    bool stop();

    void postLine(const internal::LogLine& line);
    void postObjectName(const void* object, const char* name);
    void postObjectNameCleared(const void* object);
    void flush(FlushMode mode);

    // Null on failure. Otherwise the record is posted or abandoned through the transport.
    void* allocTraceRecord(std::size_t size, void*& handle);
    ThreadTransport& transport() const { return *transport_; }
    void setTraceHook(TraceHook hook) { traceHook_ = hook; }

    bool isCurrent() const { return threadId_ == threadCurrentId(); }
    bool isStuck() const { return stuck_.load(std::memory_order_relaxed); }
    bool overflow() const { return overflow_; }

private:
    enum class MessageType : unsigned char {
        kLine = 1,
        kFlush = 2,
        kTraceRecord = 3,
        kSetObjectName = 4,
        kClearObjectName = 5
    };

    // Flushes of one mode. A requester takes its ticket first, so any higher one is queued behind its lines
    // too.
    struct Tickets {
        std::atomic<std::uint32_t> issued = 0;
        std::atomic<std::uint32_t> served = 0;

        bool covers(std::uint32_t ticket) const { return static_cast<std::int32_t>(served - ticket) >= 0; }
    };

    // Messages that did not fit, as the log thread has seen them.
    struct Losses {
        unsigned count = 0;
        std::uint64_t firstSeen = 0;
        std::uint64_t lastSeen = 0;
    };

    explicit AsyncTraceThread(internal::LogChains& chains);

    void* allocate(MessageType type, std::size_t size, void*& handle);
    void handleMessage(unsigned char type, void* data, std::size_t size) override;
    void hookInvoked(DispatchHook& hook, Dispatcher::HookInvocationType type) override;
    void deliverLine(const internal::LogChain& chain, const internal::LogLine& line);
    void accountForLosses(const internal::LogChain& chain);
    void serveFlush(const internal::LogChain& chain, const void* request);

    internal::LogChains& chains_;
    ThreadRef thread_;
    ThreadTransport* const transport_;
    Dispatcher loop_;
    DispatchHook beforeWait_{loop_, Dispatcher::HookInvocationType::kBeforeWait, *this};
    std::atomic<unsigned> threadId_ = kNoThreadId;
    std::atomic<bool> stuck_ = false;
    std::atomic<bool> overflow_ = false;
    std::atomic<unsigned> newLosses_ = 0;
    Losses losses_;
    Tickets tickets_[2];  // by FlushMode
    std::atomic<TraceHook> traceHook_ = nullptr;
};

}  // namespace auf
