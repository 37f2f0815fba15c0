// Timers whose expiries run on a transport. Any thread may create and cancel them while the library runs.
//
//     timer_ = auf::createTimerWithTransport(strand_, 20'000, 20'000, auf::newCall([this] { tick(); }));
//     ...
//     timer_->cancelAndWait();
#pragma once

#include <cstdint>

#include "auf/lockfree_pool.hpp"
#include "auf/thread_pool.hpp"

namespace auf {

// Dropping the pointer does not cancel a timer. Its expiries never overlap, and missed ones are skipped.
class VANTREL_API Timer : public ReferenceCounted {
public:
    // The call does not start again. Returns false if it is running now, or the timer was cancelled before.
    virtual bool cancel() = 0;
    // Also waits until the call has returned and has been destroyed. From within the call, or its destructor,
    // or on the timer's own strand, it does not wait.
    virtual void cancelAndWait() = 0;
    virtual bool isCanceled() const = 0;
    // Whether the call has ever been started.
    virtual bool fired() const = 0;
    // In clock ticks.
    virtual std::uint64_t nextFireTime() const = 0;
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}

    static void* operator new(std::size_t /*size*/, LockfreeStack& stack) noexcept {
        return stack.allocate();
    }
    static void operator delete(void* memory) { lockfreeStackPoolDeallocate(memory); }

protected:
    Timer() = default;
};

// The call runs after the delay and then, unless the period is 0, every period. The timer takes it over, and
// destroys it, on any thread, once it can run no more. Null if the transport or the call is.
VANTREL_API IntrusivePtr<Timer> createTimerWithTransport(const IntrusivePtr<ThreadPoolTransport>& transport,
                                                         unsigned delayUs, unsigned periodUs, Call* call);
VANTREL_API IntrusivePtr<Timer> createTimer(ThreadPoolPriority priority, unsigned delayUs, unsigned periodUs,
                                            Call* call);

}  // namespace auf
