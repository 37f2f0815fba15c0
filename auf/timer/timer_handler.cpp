#include "auf/timer/timer_handler.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "auf/lifecycle/log.hpp"
#include "auf/pool/timeouts.hpp"
#include "auf/thread_ref.hpp"
#include "platform/core/fatal.hpp"
#include "platform/system/clock.hpp"

namespace auf {

using internal::TimerImp;

TimerHandler::TimerHandler(IntrusivePtr<ThreadPoolManager> manager)
    : manager_(std::move(manager)), incoming_(*globalLockfreePool(), sizeof(TimerImp)) {
    if (!wake_.isGood()) {
        VANTREL_FATAL(g_aufLog, kNothingToWaitOn, "TimerHandler: unable to create the m_sema sema. Fatal.\n");
    }
}

IntrusivePtr<Timer> TimerHandler::createTimer(IntrusivePtr<ThreadPoolTransport> transport, unsigned delayUs,
                                              unsigned periodUs, Call* call) {
    auto timer =
        TimerPtr::adopt(new (incoming_) TimerImp(*this, std::move(transport), delayUs, periodUs, call));
    if (!timer) {
        VANTREL_FATAL(g_aufLog, kOutOfMessageMemory, "Fatal error: could not allocate timer object.\n");
    }
    schedule(timer);
    return timer;
}

void TimerHandler::schedule(TimerPtr timer) {
    incoming_.push(timer.detach());
    if (stopping_) {
        discardIncoming();  // The purge may have been already.
        return;
    }
    wake_.post();
    startThreadIfNeeded();
}

void TimerHandler::requestPurge() {
    purgeRequested_ = true;
    wake_.post();
}

void TimerHandler::startThreadIfNeeded() {
    if (stopping_ || incoming_.empty() || threadWanted_.exchange(true)) return;
    post(manager_, [self = IntrusivePtr(this)] {
        ThreadRef thread("TimerHandler(ThreadPoolManager)");
        thread.setSchedHint(m_configThreadPoolTimerHandlerSchedHint);
        thread.start([self] { self->serve(); });
    });
}

void TimerHandler::serve() {
    {
        const std::lock_guard lock(liveMutex_);
        do {
            admitIncoming();
            if (purgeRequested_.exchange(false)) removeCanceled();
            if (stopping_) break;
            fireDue();
        } while (waitForWork());
    }
    threadWanted_ = false;
    startThreadIfNeeded();  // for timers that came just as the loop ended
}

// False when the thread is no longer needed.
bool TimerHandler::waitForWork() {
    if (live_.empty()) return wake_.wait(internal::kIdleTimeoutUs);
    wake_.wait(qel::internal::Deadline(live_.begin()->first).usLeft());
    return true;
}

TimerHandler::TimerPtr TimerHandler::popIncoming() {
    return TimerPtr::adopt(static_cast<TimerImp*>(incoming_.pop()));
}

void TimerHandler::admitIncoming() {
    // The stack gives the newest first, so each goes before its equals of this batch.
    decltype(live_) batch;
    while (TimerPtr timer = popIncoming()) {
        const std::uint64_t due = timer->nextFireTime();
        if (timer->isCanceled()) {
            timer->finish();
        } else {
            batch.emplace_hint(batch.lower_bound(due), due, std::move(timer));
        }
    }
    while (!batch.empty()) live_.insert(batch.extract(batch.begin()));
}

void TimerHandler::removeCanceled() {
    std::erase_if(live_, [](const auto& entry) {
        if (!entry.second->isCanceled()) return false;
        entry.second->finish();
        return true;
    });
}

void TimerHandler::fireDue() {
    const std::uint64_t now = qel::highPrecisionTimestamp();
    while (!live_.empty() && live_.begin()->first <= now) {
        const TimerPtr timer = std::move(live_.extract(live_.begin()).mapped());
        timer->isCanceled() ? timer->finish() : timer->postExpiry();
    }
}

unsigned TimerHandler::discardIncoming() {
    unsigned count = 0;
    for (; const TimerPtr timer = popIncoming(); ++count) {
        timer->cancel();
        timer->finish();
    }
    return count;
}

void TimerHandler::stop() {
    stopping_ = true;
    wake_.post();
    const std::lock_guard loopHasEnded(liveMutex_);
}

void TimerHandler::purge() {
    const std::lock_guard lock(liveMutex_);
    const unsigned incoming = discardIncoming();
    const std::size_t live = live_.size();
    for (const auto& [due, timer] : live_) timer->cancel();
    removeCanceled();

    if (incoming == 0 && live == 0) {
        AUF_LOG(g_aufLog, LL_Debug4, "TimerHandler(%p)::purge: no action", this);
    } else {
        AUF_LOG(g_aufLog, LL_Debug4,
                "TimerHandler(%p)::purge: %u incoming timers and %u live timers were removed", this, incoming,
                live);
    }
}

}  // namespace auf
