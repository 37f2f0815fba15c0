#include "auf/suspension/suspension_operations.hpp"

#include "auf/suspension/log.hpp"

namespace auf::internal {

MonitorOperation::MonitorOperation(IntrusivePtr<SuspensionManager> manager,
                                   const IntrusivePtr<ThreadPoolTransport>& transport,
                                   IntrusivePtr<IApplicationSuspensionDelegate> delegate, AsyncTag* tag)
    : SuspensionOperation(std::move(manager), transport, std::move(delegate), tag) {}

void MonitorOperation::start() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "MonitorOperation::start");
    startOperationCore();
    if (const ProgressScope progress{*this}) manager_->registerMonitor(IntrusivePtr(this));
}

void MonitorOperation::onTerminalStateReached() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "MonitorOperation::onTerminalStateReached");
    manager_->unregisterMonitor(IntrusivePtr(this));
    host_.reset();
}

void MonitorOperation::dispatchSuspending(SuspendBarrier::Share share) {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "MonitorOperation::dispatchSuspending");
    dispatch([this, share = std::move(share)](IApplicationSuspensionDelegate& delegate) {
        AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "MonitorOperation::strandSuspending");
        delegate.suspending(tag());
    });
}

void MonitorOperation::dispatchSuspended() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "MonitorOperation::dispatchSuspended");
    dispatch([this](IApplicationSuspensionDelegate& delegate) {
        AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "MonitorOperation::strandSuspended");
        delegate.suspended(tag());
    });
}

void MonitorOperation::dispatchResume() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "MonitorOperation::dispatchResume");
    dispatch([this](IApplicationSuspensionDelegate& delegate) {
        AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "MonitorOperation::strandResume");
        delegate.resume(tag());
    });
}

FinalizationTask::FinalizationTask(IntrusivePtr<SuspensionManager> manager,
                                   const IntrusivePtr<ThreadPoolTransport>& transport,
                                   IntrusivePtr<IFinalizationTask> task, AsyncTag* tag)
    : SuspensionOperation(std::move(manager), transport, std::move(task), tag) {}

void FinalizationTask::start() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "FinalizationTask::start");
    startOperationCore();
    if (const ProgressScope progress{*this}) manager_->registerTask(IntrusivePtr(this));
}

// Only the time limit completes a task; its owner cancels it.
void FinalizationTask::onTerminalStateReached() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "FinalizationTask::onTerminalStateReached");
    if (status() == Status::kCompleted) host_->expired(tag());
    manager_->unregisterTask(IntrusivePtr(this));
    host_.reset();
}

void FinalizationTask::dispatchCreated() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "FinalizationTask::dispatchCreated");
    dispatch([this](IFinalizationTask& task) {
        AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "FinalizationTask::strandCreated");
        task.created(tag());
    });
}

void FinalizationTask::dispatchExpired() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "FinalizationTask::dispatchExpired");
    if (const ProgressScope progress{*this}) complete();
}

}  // namespace auf::internal
