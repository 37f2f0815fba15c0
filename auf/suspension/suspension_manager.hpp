// The state machine behind application suspension.
#pragma once

#include <cstdint>
#include <vector>

#include "auf/object.hpp"
#include "auf/timer.hpp"

namespace auf::internal {

class FinalizationTask;
class MonitorOperation;

// Turns the host's suspend and resume into the calls that monitors and finalization tasks hear. State, lists
// and timer belong to the manager's strand: each public step posts a step of the same name there and returns.
// Monitors and tasks hold the manager; it holds them until they have ended.
class SuspensionManager final : public ManagedObject {
public:
    // The process's manager, made when there is none. Null only when no strand can be made for it.
    static IntrusivePtr<SuspensionManager> instance();

    explicit SuspensionManager(IntrusivePtr<ThreadPoolTransport> strand);
    ~SuspensionManager() override;

    const IntrusivePtr<ThreadPoolTransport>& strand() const { return strand_; }

    void registerMonitor(IntrusivePtr<MonitorOperation> monitor);
    void registerTask(IntrusivePtr<FinalizationTask> task);
    void unregisterMonitor(IntrusivePtr<MonitorOperation> monitor);
    void unregisterTask(IntrusivePtr<FinalizationTask> task);
    void resume();
    void suspend();
    // Every monitor counted at the start of suspension `suspension` has returned from `suspending`. The
    // request is the finalization task that has held the suspension back meanwhile.
    void suspendable(IntrusivePtr<FinalizationTask> request, std::uint32_t suspension);

private:
    enum class State : std::uint32_t { S_ACTIVE = 0, S_SUSPENDING = 1, S_SUSPENDABLE = 2, S_SUSPENDED = 3 };

    void enter(State state);

    void strandRegisterMonitor(const IntrusivePtr<MonitorOperation>& monitor);
    void strandRegisterTask(const IntrusivePtr<FinalizationTask>& task);
    void strandUnregisterMonitor(const IntrusivePtr<MonitorOperation>& monitor);
    void strandUnregisterTask(const IntrusivePtr<FinalizationTask>& task);
    void strandResume();
    void strandSuspend(const IntrusivePtr<FinalizationTask>& request);
    void strandSuspendable(const IntrusivePtr<FinalizationTask>& request, std::uint32_t suspension);
    void strandUpdateTaskTimer();
    void strandTaskTimerExpired();
    void strandCheckIfReadyForSuspended();
    void strandSuspended();

    const IntrusivePtr<ThreadPoolTransport> strand_;
    std::vector<IntrusivePtr<MonitorOperation>> monitors_;  // in registration order
    std::vector<IntrusivePtr<FinalizationTask>> tasks_;
    IntrusivePtr<Timer> taskTimer_;
    State state_ = State::S_ACTIVE;
    // The number of the latest suspension, by which a barrier that a resume has overtaken is known.
    std::uint32_t suspension_ = 0;
};

}  // namespace auf::internal
