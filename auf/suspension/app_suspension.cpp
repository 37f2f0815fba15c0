#include "auf/app_suspension.hpp"

#include <utility>

#include "auf/suspension/suspension_manager.hpp"
#include "auf/suspension/suspension_operations.hpp"

namespace auf {

using internal::SuspensionManager;

IntrusivePtr<AsyncOperation> listenApplicationSuspensionAsync(
    const IntrusivePtr<ThreadPoolTransport>& transport,
    const IntrusivePtr<IApplicationSuspensionDelegate>& delegate, AsyncTag* tag) {
    IntrusivePtr<SuspensionManager> manager = transport && delegate ? SuspensionManager::instance() : nullptr;
    if (!manager) return internal::createCancelledOperation(transport, tag);
    auto monitor = makeIntrusive<internal::MonitorOperation>(std::move(manager), transport, delegate, tag);
    monitor->start();
    return monitor;
}

IntrusivePtr<AsyncOperation> createFinalizationTaskAsync(const IntrusivePtr<ThreadPoolTransport>& transport,
                                                         const IntrusivePtr<IFinalizationTask>& task,
                                                         AsyncTag* tag) {
    IntrusivePtr<SuspensionManager> manager = transport && task ? SuspensionManager::instance() : nullptr;
    if (!manager) return internal::createCancelledOperation(transport, tag);
    auto operation = makeIntrusive<internal::FinalizationTask>(std::move(manager), transport, task, tag);
    operation->start();
    return operation;
}

AppState getAppState() { return AppState::kUnknown; }

IntrusivePtr<AsyncOperation> listenAppStateEvents(const IntrusivePtr<ThreadPoolTransport>& transport,
                                                  const IntrusivePtr<IAppStateEventsDelegate>& /*delegate*/) {
    return internal::createCancelledOperation(transport, nullptr);
}

}  // namespace auf

void aufFireApplicationSuspendingAsync() {
    if (const auto manager = auf::internal::SuspensionManager::instance()) manager->suspend();
}

void aufFireApplicationResumingAsync() {
    if (const auto manager = auf::internal::SuspensionManager::instance()) manager->resume();
}
