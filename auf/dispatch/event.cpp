#include "auf/event.hpp"

#include "auf/lifecycle/log.hpp"
#include "auf/lockfree/atomic_update.hpp"
#include "platform/system/clock.hpp"

namespace auf {
namespace {

using internal::atomicUpdate;

bool onlyPolls(unsigned us) { return us < qel::internal::kUsPerMs; }

constexpr std::uintptr_t kRaised = 1;

qel::FlagImpl* flagIn(std::uintptr_t state) { return reinterpret_cast<qel::FlagImpl*>(state & ~kRaised); }

}  // namespace

// The state word is the event; the system's event is only a doorbell for sleepers. It cannot count, so there
// is exactly one ring on its way for as long as there are wake-ups, and whoever answers it rings for the
// next.

Event::Event() { qel::eventCreate(handle_, "auf::Event"); }
Event::~Event() { qel::eventDestroy(handle_); }

void Event::post() {
    void* doorbell = handle_;  // Once the state has changed, a waiter may destroy the event.
    const auto [before, after] = atomicUpdate(state_, [](State& state) {
        if (state.wakeUps < state.sleepers) {
            ++state.wakeUps;
        } else {
            state.signalled = !state.exposed;
        }
    });
    if (after.exposed || (before.wakeUps == 0 && after.wakeUps == 1) || !doorbell) qel::eventPost(doorbell);
}

bool Event::wait(unsigned us) {
    if (!isGood()) return false;
    const auto [before, after] = atomicUpdate(state_, [&](State& state) {
        if (!state.signalled && !state.exposed && !onlyPolls(us)) ++state.sleepers;
        state.signalled = false;
    });
    if (before.exposed) return qel::eventWait(handle_, us);
    return before.signalled || (after.sleepers != before.sleepers && sleep(us));
}

bool Event::sleep(unsigned us) {
    if (!qel::eventWait(handle_, us)) {
        const auto [before, after] = atomicUpdate(state_, [](State& state) {
            if (state.wakeUps < state.sleepers) --state.sleepers;
        });
        if (after.sleepers != before.sleepers) return false;
        qel::eventWait(handle_,
                       kWaitForever);  // A post has counted on this thread, and the ring is on its way.
    }
    void* doorbell = handle_;
    const State after = atomicUpdate(state_, [](State& state) {
                            --state.wakeUps;
                            --state.sleepers;
                        }).after;
    if (after.wakeUps != 0) qel::eventPost(doorbell);
    return true;
}

void*& Event::getQelEvent() {
    const State before = atomicUpdate(state_, [](State& state) {
                             state.exposed = true;
                             state.signalled = false;
                         }).before;
    if (before.signalled) qel::eventPost(handle_);
    return handle_;
}

internal::Latch::~Latch() {
    qel::FlagImpl* flag = flagIn(state_);
    qel::flagDestroy(flag);
}

void internal::Latch::raise() {
    qel::FlagImpl* flag = flagIn(state_.fetch_or(kRaised));
    qel::flagRaise(flag);
}

bool internal::Latch::wait(unsigned us) {
    std::uintptr_t state = state_;
    if (state == 0 && !onlyPolls(us)) {
        qel::FlagImpl* created = nullptr;
        if (!qel::flagCreate(created, "auf::Flag")) {
            // A waiter without a time limit does not expect to be told no.
            while (!qel::internal::Deadline::after(us).pollUntil([&] { return state_ != 0; }) &&
                   us == kWaitForever) {
            }
        } else if (!state_.compare_exchange_strong(state, reinterpret_cast<std::uintptr_t>(created))) {
            qel::flagDestroy(created);
        }
        state = state_;
    }
    qel::FlagImpl* flag = flagIn(state);
    return (state & kRaised) != 0 || qel::flagWait(flag, us);
}

}  // namespace auf
