// What makes cancelling a timer exact.
#pragma once

#include <atomic>
#include <cstdint>

#include "qel/api.hpp"

namespace auf {

// No dispatch starts once a cancel has been asked for, and exactly one party completes that cancel: the
// canceller if nothing is running, else the last dispatch to end. Thread-safe. Misuse is fatal.
class TimerImpStateMachine {
public:
    [[nodiscard]] bool startDispatch();

    // Both return whether this call has completed a cancel.
    bool endDispatch();
    bool cancel();

    bool isCancelRequested() const { return state_.load().phase != Phase::kActive; }
    bool isCancelComplete() const { return state_.load().phase == Phase::kCanceled; }

private:
    enum class Phase : std::uint32_t { kActive = 0, kCanceling = 1, kCanceled = 2, kIllegal = 3 };

    struct State {
        std::uint32_t dispatches : 30;
        Phase phase : 2;
    };

    std::atomic<State> state_ = State{};
};

}  // namespace auf
