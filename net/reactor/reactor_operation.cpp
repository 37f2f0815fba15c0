/*
 * Two kinds of operation tie a reactor registration to the life of an asynchronous operation. An
 * event enters through onReactorEvent on the reactor's thread, is posted to the transport and
 * reaches the delegate from there. The listener's operation stays registered through many events
 * and is armed again through beginWait, while the socket set's operation completes on its first.
 * Both end in onTerminalStateReached, which has the registration removed before a delegate is
 * told. The slot belongs to the reactor and serves here only as a handle.
 */
#include "net/reactor/reactor_operation.hpp"

#include <utility>

#include "auf/call.hpp"
#include "net/reactor/log.hpp"

namespace vtnet::internal {

using auf::IntrusivePtr;
using auf::LL_Trace;

namespace {

// A registration that the loop still holds names its operation, which must then outlive it. That happens only
// when the pool could not hold the command that removes it: the operation is then kept for good.
void keepIfStillRegistered(auf::AsyncOperation& operation, const Reactor& reactor,
                           auf::LogSubComponent& log) {
    // A loop that has left has cleared its tables, so nothing names the operation any more.
    if (reactor.impl()->hasLeft()) return;
    AUF_LOG_OBJECT(log, &operation, auf::LL_Error,
                   "The reactor still holds the registration; it is kept for good");
    // detach gives up the pointer without releasing its count, so the count can no longer fall to
    // zero.
    static_cast<void>(IntrusivePtr(&operation).detach());
}

}  // namespace

ReactorOperation::ReactorOperation(const IntrusivePtr<Reactor>& reactor,
                                   const IntrusivePtr<auf::ThreadPoolTransport>& transport)
    : AsyncOperation(nullptr, nullptr, transport), reactor_(reactor) {
    AUF_LOG_OBJECT(g_reactorOperationLog, this, LL_Trace, "ctor %p", this);
}

ReactorOperation::~ReactorOperation() {
    // Called here, not left to the base's destructor: by then the members would be gone and a
    // virtual call would no longer reach this class's onTerminalStateReached.
    destructOperationCore();
    AUF_LOG_OBJECT(g_reactorOperationLog, this, LL_Trace, "dtor %p", this);
}

bool ReactorOperation::registerDescriptor(const IntrusivePtr<SocketHandle>& socket) {
    slot_ = reactor_->impl()->registerReactorOperation(this, socket);
    return slot_ != nullptr;
}

void ReactorOperation::setDelegates(const IntrusivePtr<IReactorOperationDelegate>& eventDelegate,
                                    const IntrusivePtr<IReactorOperationDelegate>& terminalDelegate) {
    eventDelegate_ = eventDelegate;
    terminalDelegate_ = terminalDelegate;
}

bool ReactorOperation::beginWait(int set, int clear) {
    AUF_LOG_OBJECT(g_reactorOperationLog, this, LL_Trace, "beginWait");
    if (status() == Status::kIdle) {
        AUF_LOG_OBJECT(g_reactorOperationLog, this, LL_Trace, "beginWait: S_IDLE, starting operation");
        start();
    }
    // slot_ is used only inside a ProgressScope, because onTerminalStateReached has the slot
    // removed and sets the pointer to null. The change itself is queued, so this does not wait for
    // the loop.
    if (const ProgressScope progress{*this}; progress && slot_) {
        reactor_->impl()->setSocketSlotEvents(slot_, set, clear);
    }
    return true;
}

// Equal events that come while one delivery of them is queued are delivered once.
void ReactorOperation::onReactorEvent(int events) {
    AUF_LOG_OBJECT(g_reactorOperationLog, this, LL_Trace, "onReactorEvent");
    // Only the last value is compared. Readable, readable, writable, readable before any delivery
    // posts three times: the second equals its predecessor and is dropped, the fourth follows
    // writable and is posted.
    if (pendingEvents_.exchange(events) == events) return;
    auf::post(transport(), [self = IntrusivePtr(this), events] { self->handleReactorEvent(events); });
}

void ReactorOperation::handleReactorEvent(int events) {
    AUF_LOG_OBJECT(g_reactorOperationLog, this, LL_Trace, "handleReactorEvent 0x%x", events);
    if (inDelivery_.fetch_add(1) != 0) {
        AUF_LOG_OBJECT(
            g_reactorOperationLog, this, auf::LL_Error,
            "WARNING! handleReactorEvent being dispatched recursively/concurrently!\nUpper layer code is "
            "not safe with this; Please specify a strand\ntransport when creating ReactorOperations.");
    }
    if (const ProgressScope progress{*this}; progress && eventDelegate_) {
        // Cleared before the delegate runs: it may arm the operation again at once, and an equal
        // event that follows must be posted, not taken for a duplicate.
        pendingEvents_ = kNoEvents;
        eventDelegate_->event(this, events);
    }
    --inDelivery_;
}

void ReactorOperation::onTerminalStateReached() {
    AUF_LOG_OBJECT(g_reactorOperationLog, this, LL_Trace, "onTerminalStateReached");
    // Waits until the loop has removed the slot, so that no further event is raised for it once
    // the delegate hears of the end.
    if (slot_ && !reactor_->impl()->unregisterSocketSlotSync(slot_)) {
        keepIfStillRegistered(*this, *reactor_, g_reactorOperationLog);
    }
    slot_ = nullptr;
    const auto eventDelegate = std::exchange(eventDelegate_, nullptr);
    const auto terminalDelegate = std::exchange(terminalDelegate_, nullptr);
    if (!eventDelegate) return;
    if (status() == Status::kCancelled) {
        eventDelegate->cancelled(this);
    } else {
        eventDelegate->completed(this);
    }
}

SocketSetReactorOperation::SocketSetReactorOperation(const IntrusivePtr<Reactor>& reactor,
                                                     const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                                     const IntrusivePtr<IReactorOperationDelegate>& delegate)
    : AsyncOperation(nullptr, nullptr, transport), reactor_(reactor), delegate_(delegate) {
    AUF_LOG_OBJECT(g_socketSetReactorOperationLog, this, LL_Trace, "ctor");
}

SocketSetReactorOperation::~SocketSetReactorOperation() {
    destructOperationCore();
    AUF_LOG_OBJECT(g_socketSetReactorOperationLog, this, LL_Trace, "dtor");
}

void SocketSetReactorOperation::startWaiting(const Poll* entries, unsigned count) {
    if (status() == Status::kIdle) start();
    if (const ProgressScope progress{*this}) {
        // The scope spans the registration and the store of slot_, since the loop may report an
        // entry before this call has returned. A refusal leaves slot_ null, so ending then has
        // nothing to unregister.
        slot_ = reactor_->impl()->registerSocketSet(this, entries, count);
        if (!slot_) cancel();
    }
}

void SocketSetReactorOperation::onReactorEvent() {
    AUF_LOG_OBJECT(g_socketSetReactorOperationLog, this, LL_Trace, "onReactorEvent");
    // The loop has stopped watching the set by now, so no second event would replace one that
    // could not be posted; it is then handled on the reactor's thread.
    if (!auf::tryPost(transport(), [self = IntrusivePtr(this)] { self->handleReactorEvent(); })) {
        transport()->readResetAllocFails();
        handleReactorEvent();
    }
}

void SocketSetReactorOperation::handleReactorEvent() {
    AUF_LOG_OBJECT(g_socketSetReactorOperationLog, this, LL_Trace, "handleReactorEvent");
    if (const ProgressScope progress{*this}) complete();
}

void SocketSetReactorOperation::onTerminalStateReached() {
    AUF_LOG_OBJECT(g_socketSetReactorOperationLog, this, LL_Trace, "onTerminalStateReached");
    if (slot_ && !reactor_->impl()->unregisterSocketSet(slot_)) {
        keepIfStillRegistered(*this, *reactor_, g_socketSetReactorOperationLog);
    }
    slot_ = nullptr;
    const auto delegate = std::exchange(delegate_, nullptr);
    // A cancelled wait only drops its delegate and tells it nothing.
    if (delegate && status() == Status::kCompleted) delegate->socketSetReady(this);
}

}  // namespace vtnet::internal
