// The service that watches the clock for all timers of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "auf/mutex.hpp"
#include "auf/pool/manager.hpp"
#include "auf/timer/timer_imp.hpp"

namespace auf {

// Its thread starts with the first timer and ends when it has had none for a while. Other threads hand it
// timers through a lock-free stack. Timers keep it alive, so that they can still be cancelled after a stop.
class TimerHandler final : public ReferenceCounted {
public:
    explicit TimerHandler(IntrusivePtr<ThreadPoolManager> manager);

    // For any thread.
    IntrusivePtr<Timer> createTimer(IntrusivePtr<ThreadPoolTransport> transport, unsigned delayUs,
                                    unsigned periodUs, Call* call);
    void schedule(IntrusivePtr<internal::TimerImp> timer);
    void requestPurge();

    // Steps of the library's stop: no timer fires after the first, and none is left after the second.
    void stop();
    void purge();

private:
    using TimerPtr = IntrusivePtr<internal::TimerImp>;

    void startThreadIfNeeded();
    void serve();
    bool waitForWork();
    void admitIncoming();
    void removeCanceled();
    void fireDue();
    TimerPtr popIncoming();
    unsigned discardIncoming();

    const IntrusivePtr<ThreadPoolManager> manager_;
    Event wake_;
    LockfreeStack incoming_;
    std::atomic<bool> threadWanted_ = false;  // from the request for the thread until its loop has ended
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> purgeRequested_ = false;

    UncheckedMutex liveMutex_{"TimerHandler::liveMutex"};  // The loop holds it for as long as it runs.
    std::multimap<std::uint64_t, TimerPtr> live_;          // by fire time, then by arrival
};

}  // namespace auf
