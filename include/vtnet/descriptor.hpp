// Readiness of the host's own sockets: descriptors that the library did not create and does not own.
//
// waitDescriptorReadyAsync waits once for the first of several descriptors to become ready. A
// DescriptorEventListener watches one descriptor for as long as the host wants, and reports what it was armed
// for each time it is armed:
//
//     auto listener = vtnet::createDescriptorEventListener(strand, delegate, socket, nullptr);
//     listener->beginWait(vtnet::kDescriptorReadable, 0, false);
//     ...
//     void descriptorEvent(auf::AsyncTag*, const auf::IntrusivePtr<vtnet::DescriptorEventListener>& listener,
//                          int events) override {
//         if (events & vtnet::kDescriptorReadable) drain();
//         listener->beginWait(vtnet::kDescriptorReadable, 0, false);  // for the next one
//     }
//
// One thread of the library watches every such descriptor, and only posts to the host's transport: every
// callback runs there. Give a strand, or a transport of one thread, since the callbacks of one listener must
// not overlap.
#pragma once

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "auf/transport.hpp"
#include "qel/api.hpp"

namespace vtnet {

class DescriptorEventListener;

namespace internal {
class ReactorOperation;
}  // namespace internal

// What a descriptor is ready for, as bits of an int. A hang-up is never reported on this platform.
enum DescriptorEvent : int {
    kDescriptorReadable = 1,
    kDescriptorWritable = 2,
    kDescriptorHangUp = 4,
    kDescriptorException = 8,  // out-of-band data, a failed connect, or another error of the socket
};

// One entry of a wait: the descriptor, and what to wait for.
struct Poll {
    int descriptor;
    bool read;
    bool write;
    bool exception;
};

// What the host implements. Both operations run on the transport given with the wait or the listener, and
// have defaults that ignore the event.
class VANTREL_API IDescriptorEventDelegate : public virtual auf::IReferenceCountable {
public:
    // One of the wait's descriptors is ready; which one, the host finds out itself.
    virtual void waitCompleted(auf::AsyncTag* /*tag*/) {}
    // The listener's descriptor is ready for `events`. The listener is disarmed for those: arm it again with
    // beginWait to hear of them once more.
    virtual void descriptorEvent(auf::AsyncTag* /*tag*/,
                                 const auf::IntrusivePtr<DescriptorEventListener>& /*listener*/,
                                 int /*events*/) {}

    virtual void reserved0() {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
};

// Watches one descriptor until `cancel`. A listener that is merely released keeps watching, and keeps itself
// and its delegate alive: cancel it. Any thread may call its functions.
class VANTREL_API DescriptorEventListener : public auf::ManagedObject {
public:
    explicit DescriptorEventListener(const auf::IntrusivePtr<internal::ReactorOperation>& operation);
    ~DescriptorEventListener() override;
    DescriptorEventListener(const DescriptorEventListener&) = delete;
    DescriptorEventListener& operator=(const DescriptorEventListener&) = delete;

    // Arms the listener for the events of `set` (which always adds kDescriptorException) and disarms those of
    // `clear`. Each event is reported once per arming; equal events that come while one is still on its way
    // to the delegate are reported once. The last argument has no effect. Returns true, also once cancelled.
    bool beginWait(int set, int clear, bool unused);

    // Stops watching: no event whose delivery has not begun reaches the delegate any more. The library lets
    // go of the descriptor, which stays open, on the listener's transport soon after. False when it had ended
    // already.
    bool cancel();

    bool checkInvariant() const { return true; }

private:
    auf::IntrusivePtr<internal::ReactorOperation> operation_;
};

// Waits until one of the `count` entries is ready, then calls the delegate's waitCompleted with the tag on
// the transport, once. The entries are copied. A wait for a descriptor that another wait or a listener
// already watches, for more descriptors than the library can watch at once, or without a transport, a
// delegate, entries or networking, is refused: the operation is returned cancelled, and the delegate hears
// nothing. Cancelling the wait stops it. Any thread.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> waitDescriptorReadyAsync(
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IDescriptorEventDelegate>& delegate, const Poll* entries, unsigned count,
    auf::AsyncTag* tag);

// A listener on `descriptor` that reports to the delegate on the transport, not yet armed. Null without a
// transport, a delegate or networking. Any thread.
VANTREL_API auf::IntrusivePtr<DescriptorEventListener> createDescriptorEventListener(
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IDescriptorEventDelegate>& delegate, int descriptor, auf::AsyncTag* tag);

}  // namespace vtnet
