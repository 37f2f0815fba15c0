/*
 * Runs a thread's loop: each round waits, fires the timers that are due and dispatches messages,
 * with hooks called between the steps. Timers and hooks are links in two circular lists that the
 * dispatcher does not own, so they must be gone before it is. The timer list is sorted by fire
 * time, which lets its first entry set the length of the wait. Nothing here locks the lists or
 * flags. A quit is noticed between steps, and the flag is cleared when the run ends.
 */
#include "auf/dispatcher.hpp"

#include <algorithm>
#include <utility>

#include "auf/lifecycle/log.hpp"
#include "platform/core/fatal.hpp"
#include "platform/system/clock.hpp"
#include "qel/thread.hpp"

namespace auf {

using internal::ListLink;
using enum Dispatcher::HookInvocationType;

Dispatcher::~Dispatcher() {
    if (hooks_.isLinked() || timers_.isLinked()) {
        VANTREL_FATAL(g_aufLog, kDispatcherNotEmpty, "Dispatcher %p: not empty at destruction time.", this);
    }
}

bool Dispatcher::runUntilQuit(bool yield, IDispatcher* dispatcher) {
    // A hook, timer or message that calls this from inside the loop gets false at once, not a
    // nested loop.
    if (running_) return false;
    if (!thread_.supportsWait()) {
        VANTREL_FATAL(g_aufLog, kNothingToWaitOn,
                      "Dispatcher %p: error, can't run runUntilQuit with no semaphore to wait for.", this);
    }
    running_ = true;
    while (!quitting_) runRound(yield, dispatcher);
    running_ = quitting_ = false;
    thread_.post();  // This round's wake-up also stood for any messages that it left behind.
    return true;
}

void Dispatcher::pollDispatchCurrentMessages(bool yield, IDispatcher* dispatcher) {
    // Neither waits nor fires timers. It shares the flag with runUntilQuit, so a call from inside
    // either one does nothing.
    if (std::exchange(running_, true)) return;
    dispatchMessages(yield, dispatcher);
    running_ = quitting_ = false;
}

void Dispatcher::runRound(bool yield, IDispatcher* dispatcher) {
    if (!runHooks(kBeforeWait)) return;
    // Looked up after the hooks, which may have started an earlier timer or stopped this one.
    const DispatchTimer* const next = firstTimer();
    thread_.wait(next ? qel::internal::Deadline(next->fireTime_).usLeft() : kWaitForever);
    if (!runHooks(kAfterWait)) return;
    fireDueTimers();
    if (runHooks(kBeforeMessages)) dispatchMessages(yield, dispatcher);
}

// Returns whether the round goes on.
bool Dispatcher::runHooks(HookInvocationType type) {
    if (quitting_ || !hooks_.isLinked()) return !quitting_;

    // Each hook moves behind the marker before it runs, so it may do anything to the list.
    ListLink marker;
    // With hooks A and B the list goes from A B marker to B marker A to marker A B, and the loop
    // ends in the old order. A hook enabled meanwhile lands behind the marker and waits for the
    // next pass.
    marker.moveBefore(hooks_);
    while (&hooks_.next() != &marker) {
        auto& hook = static_cast<DispatchHook&>(hooks_.next());
        hook.moveBefore(hooks_);
        // The hook is not touched after this call, so it may destroy itself.
        if (hook.type_ == type) hook.target_.hookInvoked(hook, type);
    }
    return !quitting_;
}

DispatchTimer* Dispatcher::firstTimer() const {
    return timers_.isLinked() ? static_cast<DispatchTimer*>(&timers_.next()) : nullptr;
}

void Dispatcher::fireDueTimers() {
    if (!firstTimer()) return;
    const std::uint64_t now = qel::highPrecisionTimestamp();
    // A timer that has set itself back into the past waits for the next round, or the timers behind it and
    // the messages would starve.
    const auto dueTimer = [&]() -> DispatchTimer* {
        for (ListLink* link = &timers_.next(); link != &timers_; link = &link->next()) {
            auto* const timer = static_cast<DispatchTimer*>(link);
            // The list is sorted, so nothing behind this timer is due either. A fire time equal to
            // now is not yet due.
            if (timer->fireTime_ >= now) break;
            if (timer->lastFired_ != now) return timer;
        }
        return nullptr;
    };
    for (bool first = true; !quitting_ && dueTimer(); first = false) {
        if (!first && !runHooks(kBetweenTimers)) return;
        // Looked up again, because the hooks may have stopped or destroyed the timer that the loop
        // condition found.
        if (DispatchTimer* const timer = dueTimer()) timer->fire(now);
    }
}

void Dispatcher::dispatchMessages(bool yield, IDispatcher* dispatcher) {
    bool first = true;
    // Realtime messages are drained first. One that arrives while standard messages are being
    // drained waits for the next call.
    for (const unsigned key : {kRealtimeTransportKey, kStandardTransportKey}) {
        for (bool more = true; more;) {
            if (!std::exchange(first, false) && !runHooks(kBetweenMessages)) return;
            more = thread_.dispatchOne(key, dispatcher) > 0;
            if (yield) threadYield();
        }
    }
}

DispatchTimer::DispatchTimer(Dispatcher& dispatcher, unsigned initialUs, unsigned periodUs, ITimer* target)
    : dispatcher_(dispatcher), target_(target), initialUs_(initialUs), periodUs_(periodUs) {}

DispatchTimer::~DispatchTimer() {
    if (firing_) *firing_ = false;
}

bool DispatchTimer::start() {
    if (armed_ || !target_) return false;
    armed_ = true;
    inCycle_ = false;
    fireTime_ = qel::highPrecisionTimestamp() + qel::hpFromUsEx(initialUs_);
    schedule();
    return true;
}

void DispatchTimer::stop() {
    // Clearing inCycle_ also tells a fire() that is under way not to schedule the timer again.
    armed_ = inCycle_ = false;
    unlink();
}

void DispatchTimer::changeTimes(unsigned initialUs, unsigned periodUs) {
    const unsigned oldInitialUs = std::exchange(initialUs_, initialUs);
    periodUs_ = periodUs;
    inCycle_ = false;
    if (!armed_) return;
    // Keeps the moment of the start: a timer started with 100 us and changed to 250 us after 30 us
    // fires 250 us after its start, not 280.
    fireTime_ = fireTime_ - qel::hpFromUsEx(oldInitialUs) + qel::hpFromUsEx(initialUs);
    schedule();
}

void DispatchTimer::getTimes(unsigned& initialUs, unsigned& periodUs) const {
    initialUs = initialUs_;
    periodUs = periodUs_;
}

void DispatchTimer::setFiringTarget(ITimer* target) {
    target_ = target;
    if (!target) stop();
}

void DispatchTimer::schedule() {
    unlink();
    ListLink& timers = dispatcher_.timers_;
    ListLink* position = &timers.next();
    // Among equal fire times the newcomer goes first. In an empty list the position is the head
    // itself.
    while (position != &timers && static_cast<DispatchTimer*>(position)->fireTime_ < fireTime_) {
        position = &position->next();
    }
    moveBefore(*position);
}

void DispatchTimer::fire(std::uint64_t now) {
    const bool first = !inCycle_;
    unlink();
    lastFired_ = now;
    // Set before the target is called, so that what it does to the timer has the last word. A
    // one-shot timer is already disarmed and can be started again from there.
    armed_ = inCycle_ = periodUs_ != 0;

    // The target may destroy this timer. The destructor then clears this flag, and no member may
    // be touched afterwards.
    bool alive = true;
    firing_ = &alive;
    target_->timerFired(*this, fireTime_, now, first);
    if (!alive) return;
    firing_ = nullptr;

    if (!inCycle_) return;  // It has ended, or the target has rescheduled it.
    // At least one tick, or a period too short for the clock would divide by zero.
    const std::uint64_t period = std::max<std::uint64_t>(qel::hpFromUsEx(periodUs_), 1);
    // Moves on by whole periods to the first one not before now, skipping those missed. With fire
    // time 100, period 30 and now 175, that is 100 + 104 / 30 * 30 = 190.
    fireTime_ += (now - fireTime_ + period - 1) / period * period;
    schedule();
}

void DispatchHook::enable() {
    if (!enabled()) moveBefore(dispatcher_.hooks_);
}

}  // namespace auf
