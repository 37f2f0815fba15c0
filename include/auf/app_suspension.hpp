// Taking part in the application's suspension. The host announces it with the functions of
// auf/app_suspension.h; these are for whoever has to act on it.
//
//     class Saver final : public auf::IApplicationSuspensionDelegate, public auf::Object {
//         void suspending(auf::AsyncTag*) override {
//             task_ = auf::createFinalizationTaskAsync(strand_, finish_, nullptr);  // holds "suspended" back
//             startSaving();  // and cancels task_ when done
//         }
//     };
//     auto monitor = auf::listenApplicationSuspensionAsync(strand_, saver, nullptr);
//     ...
//     monitor->cancel();
//
// A suspension goes through three stages: it is under way until every monitor has returned from
// `suspending`; it is then held back while finalization tasks exist, but for no longer than
// g_configFinalizationTaskTimeout, after which the tasks that are left expire; then the monitors hear that
// the application is suspended. Every call reaches the host on the transport that it gave, and none begins
// once the operation that it came with has been cancelled. Any thread may call these functions while the
// library runs.
#pragma once

#include <cstdint>

#include "auf/app_suspension.h"
#include "auf/async_operation.hpp"

namespace auf {

// What a monitor hears. The operations default to doing nothing.
class VANTREL_API IApplicationSuspensionDelegate : public virtual IReferenceCountable {
public:
    // The application is about to be suspended: finish what must not be lost, or start a finalization task
    // for it. The suspension goes on once this has returned.
    virtual void suspending(AsyncTag* /*tag*/) {}
    // Every monitor has returned from `suspending`, and no finalization task is left.
    virtual void suspended(AsyncTag* /*tag*/) {}
    // The application runs again, whether or not its suspension had been completed.
    virtual void resume(AsyncTag* /*tag*/) {}

private:
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}
};

// What a finalization task hears. The operations default to doing nothing.
class VANTREL_API IFinalizationTask : public virtual IReferenceCountable {
public:
    // The task holds back the suspended state from now on.
    virtual void created(AsyncTag* /*tag*/) {}
    // The time limit has run out, and the task no longer holds anything back.
    virtual void expired(AsyncTag* /*tag*/) {}

private:
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}
};

// Hears of every suspension and resume that begins after its start, until it is cancelled. The library keeps
// the delegate until then.
VANTREL_API IntrusivePtr<AsyncOperation> listenApplicationSuspensionAsync(
    const IntrusivePtr<ThreadPoolTransport>& transport,
    const IntrusivePtr<IApplicationSuspensionDelegate>& delegate, AsyncTag* tag);

// Holds back the suspended state until it is cancelled, which its owner does once its work is done, or until
// it expires: then it completes by itself, after `expired`. It may be created in any state, and gets
// `created` first. The library keeps the task until the operation has ended.
VANTREL_API IntrusivePtr<AsyncOperation> createFinalizationTaskAsync(
    const IntrusivePtr<ThreadPoolTransport>& transport, const IntrusivePtr<IFinalizationTask>& task,
    AsyncTag* tag);

// How long, in microseconds, finalization tasks may hold the suspended state back once every monitor has
// returned from `suspending`. 0 lets them hold it for ever. Read whenever a suspension reaches that point.
extern VANTREL_API unsigned g_configFinalizationTaskTimeout;

// ---- Application states ----
//
// The library does not follow the application's state: it always reports kUnknown, and announces nothing.

enum class AppState : std::uint32_t { kUnknown = 5 };

class VANTREL_API IAppStateEventsDelegate : public virtual IReferenceCountable {
public:
    // Never called.
    virtual void appStateChanged(AppState /*state*/) {}
};

// Always kUnknown.
VANTREL_API AppState getAppState();

// Returns an operation on the transport that is already cancelled.
VANTREL_API IntrusivePtr<AsyncOperation> listenAppStateEvents(
    const IntrusivePtr<ThreadPoolTransport>& transport,
    const IntrusivePtr<IAppStateEventsDelegate>& delegate);

}  // namespace auf
