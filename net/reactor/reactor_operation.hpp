// The operations through which descriptor waits and listeners use the select reactor.
#pragma once

#include <atomic>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/transport.hpp"
#include "net/reactor/select_reactor.hpp"

namespace vtnet::internal {

// What the owner of a reactor operation hears, on the operation's transport. Each has an empty default.
class IReactorOperationDelegate : public virtual auf::IReferenceCountable {
public:
    // The listener's descriptor is ready for `events`.
    virtual void event(ReactorOperation* /*operation*/, int /*events*/) {}
    virtual void cancelled(ReactorOperation* /*operation*/) {}
    virtual void completed(ReactorOperation* /*operation*/) {}
    // One entry of the wait's socket set is ready.
    virtual void socketSetReady(SocketSetReactorOperation* /*operation*/) {}
};

// A listener's registration of one descriptor, from its creation until it ends; only its end unregisters
// the descriptor. The reactor's thread reports events, which reach the event delegate on the transport. Any
// thread may arm it or cancel it.
class ReactorOperation final : public auf::AsyncOperation {
public:
    ReactorOperation(const auf::IntrusivePtr<Reactor>& reactor,
                     const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport);
    ~ReactorOperation() override;
    ReactorOperation(const ReactorOperation&) = delete;
    ReactorOperation& operator=(const ReactorOperation&) = delete;

    // Registers the descriptor. False when the reactor refused.
    bool registerDescriptor(const auf::IntrusivePtr<SocketHandle>& socket);

    // Before the operation is handed out. The listener gives one object for both.
    void setDelegates(const auf::IntrusivePtr<IReactorOperationDelegate>& eventDelegate,
                      const auf::IntrusivePtr<IReactorOperationDelegate>& terminalDelegate);

    // Starts the operation if it is still idle, then changes its interest. True, also once it has ended.
    bool beginWait(int set, int clear);

    // On the reactor's thread.
    void onReactorEvent(int events);

    void onTerminalStateReached() override;

private:
    void handleReactorEvent(int events);

    auf::IntrusivePtr<Reactor> reactor_;
    ReactorSlot* slot_ = nullptr;
    auf::IntrusivePtr<IReactorOperationDelegate> eventDelegate_;
    auf::IntrusivePtr<IReactorOperationDelegate> terminalDelegate_;
    std::atomic<int> inDelivery_ = 0;
    std::atomic<int> pendingEvents_ = kNoEvents;

    static constexpr int kNoEvents = -1;
};

// A wait's registration of its socket set: it completes when the first entry is ready, and unregisters the
// set as it ends.
class SocketSetReactorOperation final : public auf::AsyncOperation {
public:
    SocketSetReactorOperation(const auf::IntrusivePtr<Reactor>& reactor,
                              const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                              const auf::IntrusivePtr<IReactorOperationDelegate>& delegate);
    ~SocketSetReactorOperation() override;
    SocketSetReactorOperation(const SocketSetReactorOperation&) = delete;
    SocketSetReactorOperation& operator=(const SocketSetReactorOperation&) = delete;

    // Starts the operation and registers the entries; cancels it when the reactor refuses them.
    void startWaiting(const Poll* entries, unsigned count);

    // On the reactor's thread.
    void onReactorEvent();

    void onTerminalStateReached() override;

private:
    void handleReactorEvent();

    auf::IntrusivePtr<Reactor> reactor_;
    auf::IntrusivePtr<IReactorOperationDelegate> delegate_;
    SocketSetSlot* slot_ = nullptr;
};

}  // namespace vtnet::internal
