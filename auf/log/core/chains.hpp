// A factory's two chains, and the rules for calling into them.
#pragma once

#include <atomic>

#include "auf/log/core/chain.hpp"
#include "auf/log/core/in_flight.hpp"
#include "auf/mutex.hpp"
#include "platform/sync/thread_local.hpp"
#include "qel/thread.hpp"

namespace auf::internal {

class LogChains {
public:
    // These call `walk` with the chain. The caller is in flight.
    template <typename Walk>
    void withLockFree(Walk walk) {
        const Calling::Scope callingOut(calling(), *this);
        walk(lockFree);
    }

    // One thread at a time, be it the log thread or not. Does nothing for a thread that is in there already.
    template <typename Walk>
    void withNormal(Walk walk) {
        if (!enterNormal()) return;
        {
            const Calling::Scope callingOut(calling(), *this);
            walk(normal);
        }
        leaveNormal();
    }

    // Whether the calling thread has come here from a filter or an appender, and so cannot wait for those.
    bool isCallerInside() const { return calling().contains(*this); }
    bool isCallerInsideNormal() const {
        return synchronousLogGuard_.load(std::memory_order_relaxed) == threadCurrentId();
    }

    LogChain lockFree;
    LogChain normal;
    InFlightCalls inFlight;

    // A log thread that would not stop may be inside the normal chain for good, so nobody waits for that.
    std::atomic<bool> wedged = false;

private:
    using Calling = qel::internal::ActiveOnThread<LogChains>;
    static Calling& calling();

    bool enterNormal();
    void leaveNormal();

    UncheckedMutex normalMutex_{"SynchronousLog"};
    std::atomic<unsigned> synchronousLogGuard_ = 0;  // the thread that holds the mutex
};

}  // namespace auf::internal
