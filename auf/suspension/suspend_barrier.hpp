// What lets a suspension go on once its monitors have been told.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "auf/suspension/suspension_manager.hpp"

namespace auf::internal {

// Counts the monitors of one suspension that have yet to return from `suspending`. The one that brings the
// count to 0 fires the barrier, which asks the manager to make the suspension suspendable. Any thread.
class SuspendBarrier final : public Object {
public:
    // One monitor's part of the count. It is given up when it is destroyed, with the call that carries it:
    // after the monitor's `suspending` has returned, or without it when the monitor has been cancelled or its
    // transport drops the call unrun. So every monitor counted once releases the barrier once.
    class Share {
    public:
        explicit Share(IntrusivePtr<SuspendBarrier> barrier) : barrier_(std::move(barrier)) {}
        Share(Share&&) = default;
        Share& operator=(Share&&) = delete;
        ~Share() {
            if (barrier_) barrier_->countDown();
        }

    private:
        IntrusivePtr<SuspendBarrier> barrier_;
    };

    SuspendBarrier(IntrusivePtr<SuspensionManager> manager, IntrusivePtr<FinalizationTask> request,
                   std::uint32_t suspension, std::size_t monitors);
    ~SuspendBarrier() override;

    // For a suspension without monitors.
    void fire();

private:
    void countDown();

    const IntrusivePtr<SuspensionManager> manager_;
    const IntrusivePtr<FinalizationTask> request_;
    const std::uint32_t suspension_;
    std::atomic<std::size_t> count_;
};

}  // namespace auf::internal
