#include "auf/timer/state_machine.hpp"

#include "auf/lifecycle/log.hpp"
#include "auf/lockfree/atomic_update.hpp"
#include "platform/core/fatal.hpp"

namespace auf {

using internal::atomicUpdate;

bool TimerImpStateMachine::startDispatch() {
    const State before = atomicUpdate(state_, [](State& state) {
                             if (state.phase == Phase::kActive) ++state.dispatches;
                         }).before;
    if (before.phase == Phase::kIllegal) {
        VANTREL_FATAL(g_aufLog, kIllegalTimerState, "TimerImpStateMachine::startDispatch: Illegal state");
    }
    return before.phase == Phase::kActive;
}

bool TimerImpStateMachine::endDispatch() {
    const auto [before, after] = atomicUpdate(state_, [](State& state) {
        --state.dispatches;
        if (state.dispatches == 0 && state.phase == Phase::kCanceling) state.phase = Phase::kCanceled;
    });
    if (before.phase == Phase::kIllegal) {
        VANTREL_FATAL(g_aufLog, kIllegalTimerState, "TimerImpStateMachine::endDispatch: Illegal state");
    }
    if (before.phase == Phase::kCanceled) {
        VANTREL_FATAL(g_aufLog, kIllegalTimerState,
                      "TimerImpStateMachine::endDispatch: Illegal signal in CANCELED state");
    }
    if (before.dispatches == 0) {
        VANTREL_FATAL(g_aufLog, kIllegalTimerState,
                      "TimerImpStateMachine::endDispatch: Illegal call - no concurrency");
    }
    return after.phase == Phase::kCanceled;
}

bool TimerImpStateMachine::cancel() {
    const auto [before, after] = atomicUpdate(state_, [](State& state) {
        if (state.phase == Phase::kActive) {
            state.phase = state.dispatches == 0 ? Phase::kCanceled : Phase::kCanceling;
        }
    });
    if (before.phase == Phase::kIllegal) {
        VANTREL_FATAL(g_aufLog, kIllegalTimerState, "TimerImpStateMachine::cancel: Illegal state");
    }
    return before.phase == Phase::kActive && after.phase == Phase::kCanceled;
}

}  // namespace auf
