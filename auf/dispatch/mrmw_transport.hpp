// The message queue of pools and strands.
#pragma once

#include <atomic>

#include "auf/lockfree/queue_core.hpp"
#include "auf/transport.hpp"

namespace auf {

// Messages in chunks of the global pool. Any thread may post and any may dispatch, without a lock. A message
// gets its queue node along with its memory, so that posting cannot fail.
class MRMWTransport {
public:
    struct Message;

    MRMWTransport();
    ~MRMWTransport() { drain(); }

    // Nothing else may be called unless this is true.
    bool isGood() const { return queue_.isGood(); }

    void* allocMsgMem(unsigned char type, std::size_t size, void*& handle);
    void* allocMsgMemUnsafe(unsigned char type, std::size_t size, void*& handle);
    // allocMsgMem for a caller that has its own last words: null on failure.
    void* tryAllocMsgMem(unsigned char type, std::size_t size, void*& handle);
    unsigned readResetAllocFails();

    void post(void* handle);
    void abandon(void* handle);

    bool empty() { return queue_.empty(); }
    bool dispatchOne(IDispatcher* dispatcher);

    // The two halves of dispatchOne. `take` gives null when there is nothing.
    Message* take();
    void dispatch(Message* message, IDispatcher* dispatcher);

    // Destroys the queued calls without running them.
    void drain();

private:
    void* allocate(unsigned char type, std::size_t size, bool safe, void*& handle);
    void vacatePlace(const Message& message);
    void discard(Message* message);
    [[noreturn]] void abortWithSummary();

    LockfreeQueueCore queue_;
    std::atomic<unsigned> unsafeOutstanding_ = 0;
    std::atomic<unsigned> unsafeFailures_ = 0;
};

// A ThreadPoolTransport over that queue. Subclasses add whatever makes it run.
class QueuedTransport : public ThreadPoolTransport {
public:
    bool isGood() const { return queue_.isGood(); }

    void* allocMsgMem(unsigned char type, std::size_t size, void*& handle) override {
        return queue_.allocMsgMem(type, size, handle);
    }
    void* allocMsgMemUnsafe(unsigned char type, std::size_t size, void*& handle) override {
        return queue_.allocMsgMemUnsafe(type, size, handle);
    }
    unsigned readResetAllocFails() override { return queue_.readResetAllocFails(); }
    void post(void* handle) override { queue_.post(handle); }
    void abandon(void* handle) override { queue_.abandon(handle); }
    bool dispatchOne(IDispatcher* dispatcher) override { return queue_.dispatchOne(dispatcher); }

protected:
    using ThreadPoolTransport::ThreadPoolTransport;

    MRMWTransport& queue() const { return queue_; }

private:
    mutable MRMWTransport queue_;
};

}  // namespace auf
