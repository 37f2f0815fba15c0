#include "auf/suspension/suspension_manager.hpp"

#include <utility>

#include "auf/object/weak_singleton.hpp"
#include "auf/strand.hpp"
#include "auf/suspension/lifecycle.hpp"
#include "auf/suspension/log.hpp"
#include "auf/suspension/suspend_barrier.hpp"
#include "auf/suspension/suspension_operations.hpp"

namespace auf {

unsigned g_configFinalizationTaskTimeout = 10'000'000;

namespace internal {

constinit LogSubComponent g_suspensionLog(&g_aufLog, "SuspensionManager");

namespace {

// Held only by the manager's users, so that it goes with the last of them.
WeakSingleton<SuspensionManager> g_manager("SuspensionManager");

// The task of a suspend request, which only holds the suspension back while its monitors are told.
class RequestTask final : public IFinalizationTask, public Object {};

}  // namespace

IntrusivePtr<SuspensionManager> SuspensionManager::instance() {
    return g_manager.findOrCreate([]() -> IntrusivePtr<SuspensionManager> {
        IntrusivePtr<ThreadPoolTransport> strand = createStrand(ThreadPoolPriority::kNormal);
        if (!strand) return nullptr;
        return makeIntrusive<SuspensionManager>(std::move(strand));
    });
}

void stopSuspensionManager() { g_manager.forget(); }

SuspensionManager::SuspensionManager(IntrusivePtr<ThreadPoolTransport> strand) : strand_(std::move(strand)) {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::ctor");
}

SuspensionManager::~SuspensionManager() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::dtor");
    if (taskTimer_) taskTimer_->cancel();
}

void SuspensionManager::registerMonitor(IntrusivePtr<MonitorOperation> monitor) {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::registerMonitor");
    callAsync(strand_, &SuspensionManager::strandRegisterMonitor, IntrusivePtr(this), std::move(monitor));
}

void SuspensionManager::registerTask(IntrusivePtr<FinalizationTask> task) {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::registerTask");
    callAsync(strand_, &SuspensionManager::strandRegisterTask, IntrusivePtr(this), std::move(task));
}

void SuspensionManager::unregisterMonitor(IntrusivePtr<MonitorOperation> monitor) {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::unregisterMonitor");
    callAsync(strand_, &SuspensionManager::strandUnregisterMonitor, IntrusivePtr(this), std::move(monitor));
}

void SuspensionManager::unregisterTask(IntrusivePtr<FinalizationTask> task) {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::unregisterTask");
    callAsync(strand_, &SuspensionManager::strandUnregisterTask, IntrusivePtr(this), std::move(task));
}

void SuspensionManager::resume() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::resume");
    callAsync(strand_, &SuspensionManager::strandResume, IntrusivePtr(this));
}

// The request's task is registered before the suspend step runs, since both go to the strand in this order.
void SuspensionManager::suspend() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::suspend");
    auto request =
        makeIntrusive<FinalizationTask>(IntrusivePtr(this), strand_, makeIntrusive<RequestTask>(), nullptr);
    request->start();
    callAsync(strand_, &SuspensionManager::strandSuspend, IntrusivePtr(this), std::move(request));
}

void SuspensionManager::suspendable(IntrusivePtr<FinalizationTask> request, std::uint32_t suspension) {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::suspendable");
    post(strand_, [self = IntrusivePtr(this), request = std::move(request), suspension] {
        self->strandSuspendable(request, suspension);
    });
}

void SuspensionManager::enter(State state) {
    static constexpr const char* kNames[] = {"S_ACTIVE", "S_SUSPENDING", "S_SUSPENDABLE", "S_SUSPENDED"};
    state_ = state;
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Debug4, "STATE: %s", kNames[static_cast<std::uint32_t>(state)]);
}

void SuspensionManager::strandRegisterMonitor(const IntrusivePtr<MonitorOperation>& monitor) {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::strandRegisterMonitor");
    monitors_.push_back(monitor);
}

void SuspensionManager::strandRegisterTask(const IntrusivePtr<FinalizationTask>& task) {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::strandRegisterTask");
    tasks_.push_back(task);
    task->dispatchCreated();
}

void SuspensionManager::strandUnregisterMonitor(const IntrusivePtr<MonitorOperation>& monitor) {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::strandUnregisterMonitor");
    std::erase(monitors_, monitor);
}

void SuspensionManager::strandUnregisterTask(const IntrusivePtr<FinalizationTask>& task) {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::strandUnregisterTask");
    std::erase(tasks_, task);
    strandCheckIfReadyForSuspended();
}

// Tasks stay registered.
void SuspensionManager::strandResume() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::strandResume");
    if (state_ == State::S_ACTIVE) return;
    enter(State::S_ACTIVE);
    strandUpdateTaskTimer();
    for (const auto& monitor : monitors_) monitor->dispatchResume();
}

void SuspensionManager::strandSuspend(const IntrusivePtr<FinalizationTask>& request) {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::strandSuspend");
    if (state_ != State::S_ACTIVE) {
        request->cancel();
        return;
    }
    enter(State::S_SUSPENDING);
    const auto barrier =
        makeIntrusive<SuspendBarrier>(IntrusivePtr(this), request, ++suspension_, monitors_.size());
    if (monitors_.empty()) barrier->fire();
    for (const auto& monitor : monitors_) monitor->dispatchSuspending(SuspendBarrier::Share(barrier));
}

// A barrier that a resume has overtaken finds the manager active, or in a later suspension.
void SuspensionManager::strandSuspendable(const IntrusivePtr<FinalizationTask>& request,
                                          std::uint32_t suspension) {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::strandSuspendable");
    request->cancel();
    if (state_ != State::S_SUSPENDING || suspension != suspension_) return;
    enter(State::S_SUSPENDABLE);
    strandUpdateTaskTimer();
    strandCheckIfReadyForSuspended();
}

// A timer cancelled here runs its call no more, even if its expiry is queued on the strand already.
void SuspensionManager::strandUpdateTaskTimer() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::strandUpdateTaskTimer");
    if (taskTimer_) std::exchange(taskTimer_, nullptr)->cancel();
    const unsigned timeoutUs = g_configFinalizationTaskTimeout;
    if (state_ != State::S_SUSPENDABLE || tasks_.empty() || timeoutUs == 0) return;
    // The call names the manager weakly: the manager holds the timer.
    auto expiry = [manager = WeakIntrusivePtr(this)] {
        if (const auto self = manager.lock()) self->strandTaskTimerExpired();
    };
    taskTimer_ = createTimerWithTransport(strand_, timeoutUs, 0, newCall(std::move(expiry)));
}

void SuspensionManager::strandTaskTimerExpired() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::strandTaskTimerExpired");
    if (state_ != State::S_SUSPENDABLE) return;
    for (const auto& task : tasks_) task->dispatchExpired();
}

void SuspensionManager::strandCheckIfReadyForSuspended() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::strandCheckIfReadyForSuspended");
    if (tasks_.empty()) strandSuspended();
}

void SuspensionManager::strandSuspended() {
    AUF_LOG_OBJECT(g_suspensionLog, this, LL_Trace, "SuspensionManager::strandSuspended");
    if (state_ != State::S_SUSPENDABLE) return;
    enter(State::S_SUSPENDED);
    strandUpdateTaskTimer();
    for (const auto& monitor : monitors_) monitor->dispatchSuspended();
}

}  // namespace internal
}  // namespace auf
