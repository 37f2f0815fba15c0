// One timer.
#pragma once

#include <atomic>
#include <cstdint>

#include "auf/event.hpp"
#include "auf/timer.hpp"
#include "auf/timer/state_machine.hpp"

namespace auf {

class TimerHandler;

namespace internal {

// It is with the service until it is due, then on its transport as an expiry, and if it is periodic goes back
// to the service. Whoever has it when it can run no more finishes it.
class TimerImp final : public Timer {
public:
    TimerImp(TimerHandler& service, IntrusivePtr<ThreadPoolTransport> transport, unsigned delayUs,
             unsigned periodUs, Call* call);
    ~TimerImp() override;

    bool cancel() override;
    void cancelAndWait() override;
    bool isCanceled() const override { return state_.isCancelRequested(); }
    bool fired() const override { return fired_; }
    std::uint64_t nextFireTime() const override { return nextFireTime_; }

    void postExpiry();

    // Destroys the call, unless that has been done. It must not be running.
    void finish();

private:
    class Expiry;

    // Returns whether the timer has gone back to the service.
    bool expire();

    TimerImpStateMachine state_;
    const IntrusivePtr<ThreadPoolTransport> transport_;
    std::atomic<std::uint64_t> nextFireTime_;
    const std::uint64_t period_;
    std::atomic<Call*> call_;
    const IntrusivePtr<TimerHandler> service_;
    std::atomic<unsigned> threadInCall_ = 0;  // running or destroying it
    std::atomic<bool> fired_ = false;
    Latch done_;
};

}  // namespace internal
}  // namespace auf
