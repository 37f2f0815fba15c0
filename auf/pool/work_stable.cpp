#include "auf/pool/work_stable.hpp"

#include <new>

#include "auf/lifecycle/log.hpp"
#include "auf/lockfree/processor.hpp"
#include "auf/pool/timeouts.hpp"
#include "platform/core/fatal.hpp"
#include "platform/system/clock.hpp"

namespace auf {

void Worker::dropRef() {
    if (references_.dec() != 0) return;
    this->~Worker();
    lockfreeStackPoolDeallocate(this);
}

WorkStable::WorkStable(LockfreeStackPool& pool)
    : idle_(pool, sizeof(Worker)), lingers_(internal::hasSeveralProcessors()) {}

Worker* WorkStable::createWorkStableItem() {
    void* const memory = idle_.allocate();
    Worker* const worker = memory ? new (memory) Worker : nullptr;
    if (!worker || !worker->event_.isGood()) {
        VANTREL_FATAL(g_aufLog, kOutOfMessageMemory, "WorkStable %p: Unable to allocate WorkStableItem.",
                      this);
    }
    return worker;
}

void WorkStable::park(Worker& worker) {
    worker.state_ = Worker::State::kIdle;
    worker.references_.inc();
    idle_.push(&worker);
}

bool WorkStable::wait1(Worker& worker) {
    if (!linger(worker) && !worker.event_.wait(internal::kIdleTimeoutUs)) return false;
    waking_ =
        false;  // Before the worker looks at the queue, so that it sees what was posted in reliance on it.
    return true;
}

// A worker that has just run out of work is often wanted again within microseconds. Watching its own state
// for that long spares both its waker and itself a call to the system: the post then only marks the event,
// which the worker takes without sleeping.
bool WorkStable::linger(Worker& worker) {
    if (!lingers_) return false;
    constexpr int kPollsPerClockRead = 32;
    const auto deadline = qel::internal::Deadline::after(internal::kLingerUs);
    do {
        for (int poll = 0; poll < kPollsPerClockRead; ++poll) {
            // A waker sets the state before it posts the event, which a poll takes without sleeping.
            if (worker.state_.load(std::memory_order_relaxed) != Worker::State::kIdle &&
                worker.event_.wait(0)) {
                return true;
            }
            internal::pauseInSpin();
        }
    } while (!deadline.hasPassed());
    return false;
}

bool WorkStable::tryLeave(Worker& worker) {
    auto idle = Worker::State::kIdle;
    return worker.state_.compare_exchange_strong(idle, Worker::State::kLeaving);
}

bool WorkStable::wakeOne() {
    while (!waking_) {
        if (idle_.empty()) return false;
        if (waking_.exchange(true) || dispatch1()) break;
        waking_ = false;  // Others may have relied on this attempt, and a worker may have parked meanwhile.
    }
    return true;
}

bool WorkStable::dispatch1() {
    while (auto* const worker = static_cast<Worker*>(idle_.pop())) {
        auto idle = Worker::State::kIdle;
        const bool woken = worker->state_.compare_exchange_strong(idle, Worker::State::kRunning);
        if (woken) worker->event_.post();
        worker->dropRef();
        if (woken) return true;
    }
    return false;
}

bool WorkStable::checkIn() {
    ++checkIns_;
    if (!stopping_) return true;
    checkOut();
    return false;
}

void WorkStable::checkOut() {
    if (--checkIns_ == 0 && stopping_) checkedOut_.post();
}

void WorkStable::stop() {
    if (stopping_.exchange(true)) return;
    const auto deadline = qel::internal::Deadline::after(internal::kThreadStopTimeoutUs);
    while (true) {
        const bool allGone = checkIns_ == 0;
        while (dispatch1()) {
        }
        if (allGone || deadline.hasPassed()) return;
        checkedOut_.wait(internal::kStopPollUs);
    }
}

}  // namespace auf
