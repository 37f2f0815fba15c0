// The host's descriptor waits and listeners, over the select reactor.
#include <utility>

#include "net/reactor/log.hpp"
#include "net/reactor/reactor_operation.hpp"
#include "net/reactor/select_reactor.hpp"
#include "net/socket/factory.hpp"
#include "net/socket/log.hpp"
#include "net/socket/socket_handle.hpp"
#include "vtnet/descriptor.hpp"

namespace vtnet {

using auf::AsyncTag;
using auf::IntrusivePtr;
using auf::LL_Trace;

namespace internal {
namespace {

// One wait, on the caller's transport. Its socket-set operation tells it, through the delegate that the wait
// itself is, when an entry is ready. Cancelling the wait cancels that operation, which unregisters the set.
class WaitOperation final : public auf::AsyncOperation, public IReactorOperationDelegate {
public:
    WaitOperation(const IntrusivePtr<Reactor>& reactor,
                  const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                  const IntrusivePtr<IDescriptorEventDelegate>& delegate, AsyncTag* tag)
        : AsyncOperation(tag, nullptr, transport), reactor_(reactor), delegate_(delegate) {
        AUF_LOG_OBJECT(g_waitOperationLog, this, LL_Trace, "ctor");
    }
    ~WaitOperation() override {
        destructOperationCore();
        AUF_LOG_OBJECT(g_waitOperationLog, this, LL_Trace, "dtor");
    }
    WaitOperation(const WaitOperation&) = delete;
    WaitOperation& operator=(const WaitOperation&) = delete;

    void startWaiting(const Poll* entries, unsigned count) {
        start();
        const ProgressScope progress{*this};
        if (!progress) return;
        socketSet_ =
            reactor_->createSocketSetOperation(IntrusivePtr<IReactorOperationDelegate>(this), transport());
        socketSet_->startWaiting(entries, count);
        // Refused: the host hears nothing.
        if (socketSet_->status() == Status::kCancelled) cancel();
    }

    void socketSetReady(SocketSetReactorOperation* /*operation*/) override {
        if (const ProgressScope progress{*this}) complete();
    }

    void onTerminalStateReached() override {
        if (status() == Status::kCompleted) delegate_->waitCompleted(tag());
        if (const auto socketSet = std::exchange(socketSet_, nullptr)) socketSet->cancel();
        reactor_.reset();
        delegate_.reset();
    }

private:
    IntrusivePtr<Reactor> reactor_;
    IntrusivePtr<SocketSetReactorOperation> socketSet_;
    IntrusivePtr<IDescriptorEventDelegate> delegate_;
};

// Hands a listener's events to the host. It and the listener hold each other, and the operation holds it,
// until the operation ends and lets go of its delegates.
class DescriptorListenerAdapter final : public IReactorOperationDelegate, public auf::Object {
public:
    DescriptorListenerAdapter(const IntrusivePtr<IDescriptorEventDelegate>& delegate,
                              const IntrusivePtr<DescriptorEventListener>& listener, AsyncTag* tag)
        : delegate_(delegate), listener_(listener), tag_(tag) {}

    void event(ReactorOperation* /*operation*/, int events) override {
        delegate_->descriptorEvent(tag_, listener_, events);
    }

private:
    const IntrusivePtr<IDescriptorEventDelegate> delegate_;
    const IntrusivePtr<DescriptorEventListener> listener_;
    AsyncTag* const tag_;
};

}  // namespace
}  // namespace internal

DescriptorEventListener::DescriptorEventListener(const IntrusivePtr<internal::ReactorOperation>& operation)
    : operation_(operation) {}

DescriptorEventListener::~DescriptorEventListener() = default;

bool DescriptorEventListener::beginWait(int set, int clear, bool /*unused*/) {
    return operation_->beginWait(set, clear);
}

bool DescriptorEventListener::cancel() { return operation_->cancel(); }

void Factory::waitDescriptorReadyAsync(IntrusivePtr<auf::AsyncOperation>& result,
                                       const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                       const IntrusivePtr<IDescriptorEventDelegate>& delegate,
                                       const Poll* entries, unsigned count, AsyncTag* tag) {
    auto wait = auf::makeIntrusive<internal::WaitOperation>(internal::getReactor(), transport, delegate, tag);
    wait->startWaiting(entries, count);
    result = std::move(wait);
}

void Factory::createDescriptorEventListener(IntrusivePtr<DescriptorEventListener>& result,
                                            const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                            const IntrusivePtr<IDescriptorEventDelegate>& delegate,
                                            int descriptor, AsyncTag* tag) {
    // The host keeps its descriptor, and closes it.
    const auto socket = internal::SocketHandle::create(static_cast<SOCKET>(descriptor), false);
    auto operation = socket ? internal::getReactor()->createReactorOperation(socket, transport) : nullptr;
    if (!operation) {
        AUF_LOG(internal::g_vtnetLog, auf::LL_Error, "No listener for fd %d: the reactor refused it",
                descriptor);
        result = nullptr;
        return;
    }
    auto listener = auf::makeIntrusive<DescriptorEventListener>(operation);
    const auto adapter = auf::makeIntrusive<internal::DescriptorListenerAdapter>(delegate, listener, tag);
    operation->setDelegates(adapter, adapter);
    result = std::move(listener);
}

IntrusivePtr<auf::AsyncOperation> waitDescriptorReadyAsync(
    const IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const IntrusivePtr<IDescriptorEventDelegate>& delegate, const Poll* entries, unsigned count,
    AsyncTag* tag) {
    const IntrusivePtr<Factory> factory =
        transport && delegate && (entries || count == 0) ? internal::getFactory() : nullptr;
    if (!factory) return auf::internal::createCancelledOperation(transport, tag);
    IntrusivePtr<auf::AsyncOperation> wait;
    factory->waitDescriptorReadyAsync(wait, transport, delegate, entries, count, tag);
    return wait;
}

IntrusivePtr<DescriptorEventListener> createDescriptorEventListener(
    const IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const IntrusivePtr<IDescriptorEventDelegate>& delegate, int descriptor, AsyncTag* tag) {
    const IntrusivePtr<Factory> factory = transport && delegate ? internal::getFactory() : nullptr;
    if (!factory) return nullptr;
    IntrusivePtr<DescriptorEventListener> listener;
    factory->createDescriptorEventListener(listener, transport, delegate, descriptor, tag);
    return listener;
}

}  // namespace vtnet
