#include "auf/timer/timer_imp.hpp"

#include <algorithm>
#include <utility>

#include "auf/dispatch/strand.hpp"
#include "auf/pool/registry.hpp"
#include "auf/timer/timer_handler.hpp"
#include "qel/clock.hpp"

namespace auf {
namespace internal {

// Finishes the timer unless it has gone back to the service, even if a stopped transport never ran this.
class TimerImp::Expiry {
public:
    explicit Expiry(TimerImp& timer) : timer_(&timer) {}
    Expiry(Expiry&&) = default;

    ~Expiry() {
        if (timer_) timer_->finish();
    }

    void operator()() {
        if (timer_->expire()) timer_.reset();
    }

private:
    IntrusivePtr<TimerImp> timer_;
};

TimerImp::TimerImp(TimerHandler& service, IntrusivePtr<ThreadPoolTransport> transport, unsigned delayUs,
                   unsigned periodUs, Call* call)
    : transport_(std::move(transport)),
      nextFireTime_(qel::highPrecisionTimestamp() + qel::hpFromUsEx(delayUs)),
      period_(std::max<std::uint64_t>(qel::hpFromUsEx(periodUs), periodUs != 0)),
      call_(call),
      service_(&service) {}

TimerImp::~TimerImp() = default;

bool TimerImp::cancel() {
    if (!state_.cancel()) return false;
    service_->requestPurge();
    return true;
}

void TimerImp::cancelAndWait() {
    const IntrusivePtr self(this);  // The caller's reference may be one that the call owns.
    cancel();
    if (threadInCall_ == threadCurrentId()) return;
    // An expiry that is still queued will not touch the call, so there is no need to wait for its transport.
    if (state_.isCancelComplete()) finish();
    if (!isRunningStrand(transport_->strandId())) done_.wait();
}

void TimerImp::postExpiry() { post(transport_, Expiry(*this)); }

bool TimerImp::expire() {
    const std::uint64_t now = qel::highPrecisionTimestamp();
    if (!state_.startDispatch()) return false;
    fired_ = true;
    threadInCall_ = threadCurrentId();
    call_.load()->invoke();
    threadInCall_ = 0;
    if (state_.endDispatch() || period_ == 0) return false;

    const std::uint64_t due = nextFireTime_;
    nextFireTime_ = due + ((std::max(now, due) - due) / period_ + 1) * period_;
    service_->schedule(IntrusivePtr(this));
    return true;
}

void TimerImp::finish() {
    const Call* const call = call_.exchange(nullptr);
    if (!call) return;
    threadInCall_ = threadCurrentId();
    delete call;
    threadInCall_ = 0;
    done_.raise();
}

}  // namespace internal

IntrusivePtr<Timer> createTimerWithTransport(const IntrusivePtr<ThreadPoolTransport>& transport,
                                             unsigned delayUs, unsigned periodUs, Call* call) {
    if (transport && call) return internal::timerService().createTimer(transport, delayUs, periodUs, call);
    delete call;
    return nullptr;
}

IntrusivePtr<Timer> createTimer(ThreadPoolPriority priority, unsigned delayUs, unsigned periodUs,
                                Call* call) {
    return createTimerWithTransport(globalThreadPoolTransport2(priority), delayUs, periodUs, call);
}

}  // namespace auf
