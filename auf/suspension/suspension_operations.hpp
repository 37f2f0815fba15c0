// The operations through which monitors and finalization tasks take part in a suspension.
#pragma once

#include <utility>

#include "auf/app_suspension.hpp"
#include "auf/call.hpp"
#include "auf/suspension/suspend_barrier.hpp"
#include "auf/suspension/suspension_manager.hpp"

namespace auf::internal {

// What both kinds share: the manager, the host's object, which is dropped at the end, and delivery. Every
// call to the host is posted to the operation's transport inside its progress guard, and runs inside it
// again, so a cancelled operation makes no further calls.
template <typename HostObject>
class SuspensionOperation : public AsyncOperation, public ManagedObject {
protected:
    SuspensionOperation(IntrusivePtr<SuspensionManager> manager,
                        const IntrusivePtr<ThreadPoolTransport>& transport, IntrusivePtr<HostObject> host,
                        AsyncTag* tag)
        : AsyncOperation(tag, nullptr, transport), manager_(std::move(manager)), host_(std::move(host)) {}

    // `step` is given the host's object on the transport. It is destroyed unrun if the operation is ending.
    template <typename Step>
    void dispatch(Step step) {
        if (const ProgressScope progress{*this}) {
            post(transport(), [self = IntrusivePtr(this), step = std::move(step)] {
                if (const ProgressScope delivering{*self}) step(*self->host_);
            });
        }
    }

    const IntrusivePtr<SuspensionManager> manager_;
    IntrusivePtr<HostObject> host_;
};

// One listener: it registers at its start and unregisters at its end.
class MonitorOperation final : public SuspensionOperation<IApplicationSuspensionDelegate> {
public:
    MonitorOperation(IntrusivePtr<SuspensionManager> manager,
                     const IntrusivePtr<ThreadPoolTransport>& transport,
                     IntrusivePtr<IApplicationSuspensionDelegate> delegate, AsyncTag* tag);

    void start() override;
    void onTerminalStateReached() override;

    // The share goes with the call.
    void dispatchSuspending(SuspendBarrier::Share share);
    void dispatchSuspended();
    void dispatchResume();
};

// One task that holds the suspended state back while it is registered. The manager's own suspend request is
// one too.
class FinalizationTask final : public SuspensionOperation<IFinalizationTask> {
public:
    FinalizationTask(IntrusivePtr<SuspensionManager> manager,
                     const IntrusivePtr<ThreadPoolTransport>& transport, IntrusivePtr<IFinalizationTask> task,
                     AsyncTag* tag);

    void start() override;
    void onTerminalStateReached() override;

    void dispatchCreated();
    // Completes the task, unless it is ending already.
    void dispatchExpired();
};

}  // namespace auf::internal
