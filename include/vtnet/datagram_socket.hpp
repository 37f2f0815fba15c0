// UDP sockets on the completion port.
//
// bindUDPAsync creates a socket bound to a local address, or to the first free port of the address's range,
// and hands it to the delegate's `bound` on the caller's transport. The owner then lends receive buffers one
// at a time, sends datagrams to any destination, or connects the socket to one peer and sends through
// IDatagramConnectedSocketIO. Every result reaches the delegate on that same transport.
//
//     class Receiver final : public vtnet::IDatagramSocketDelegate, public auf::Object {
//         void bound(const auf::IntrusivePtr<vtnet::DatagramSocket>& socket, auf::AsyncTag*) override {
//             socket_ = socket;  // Keep it, or it closes.
//             socket_->addInputBuffer(vtnet::SimpleBuffer::createWithSize(2048), nullptr);
//         }
//         ...
//     };
#pragma once

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "auf/transport.hpp"
#include "qel/api.hpp"

namespace vtnet {

class Address;
class DatagramSocket;
class DatagramSocketOptions;
class IInputBuffer;
class IOutputBuffer;

namespace internal {
class DatagramSocketImpl;
}  // namespace internal

// Sends to the peer that DatagramSocket::connectAsync named. Any thread may call it while the socket is open;
// the result reaches the socket's delegate as packetSent or error, with the tag.
class VANTREL_API IDatagramConnectedSocketIO : public virtual auf::IReferenceCountable {
public:
    // The socket holds the buffer until the delegate has been told.
    virtual void sendAsync(const auf::IntrusivePtr<IOutputBuffer>& buffer, auf::AsyncTag* tag) = 0;

    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}
};

// What the owner of a UDP socket implements. Every operation is called on the transport given to
// bindUDPAsync, one at a time, and each has a default that ignores the event, except `bound`, whose default
// lets the socket close. The socket holds the delegate until its owner calls clearDelegate or drops the last
// handle.
class VANTREL_API IDatagramSocketDelegate : public virtual auf::IReferenceCountable {
public:
    // A receive or a send failed; the tag is the one that came with its buffer.
    virtual void error(auf::AsyncTag* /*tag*/) {}
    // The bind or the connect failed: 6 when networking is unavailable, 0 for any other cause (whose system
    // code is only logged).
    virtual void error(auf::AsyncTag* tag, int /*code*/) { error(tag); }
    // The socket is bound. Keep the handle to use it: once the last handle goes, the socket closes.
    virtual void bound(const auf::IntrusivePtr<DatagramSocket>& socket, auf::AsyncTag* tag) {
        boundCore(socket, tag);
    }
    // connectAsync succeeded; sends through `io` go to that peer.
    virtual void connected(const auf::IntrusivePtr<IDatagramConnectedSocketIO>& /*io*/,
                           auf::AsyncTag* /*tag*/) {}
    // One datagram of `bytes` bytes from `source` is in the buffer's memory. The socket lends the buffer no
    // longer: lend it again, or another, with addInputBuffer.
    virtual void packetReceived(const auf::IntrusivePtr<IInputBuffer>& /*buffer*/, unsigned /*bytes*/,
                                const auf::IntrusivePtr<Address>& /*source*/, auf::AsyncTag* /*tag*/) {}
    // The system has taken the whole datagram. That says nothing about whether it arrives.
    virtual void packetSent(const auf::IntrusivePtr<IOutputBuffer>& /*buffer*/, unsigned /*bytes*/,
                            auf::AsyncTag* /*tag*/) {}

    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}

protected:
    // The default of `bound`: clears the socket's delegate, so that the socket closes.
    static void boundCore(const auf::IntrusivePtr<DatagramSocket>& socket, auf::AsyncTag* tag);
};

// The owner's handle on a bound UDP socket. Any thread may call its operations; their results reach the
// delegate on its transport. The socket stays open until clearDelegate is called or the last handle goes;
// then its pending receives and sends are abandoned without a call to the delegate.
class VANTREL_API DatagramSocket : public auf::Object {
public:
    explicit DatagramSocket(const auf::IntrusivePtr<internal::DatagramSocketImpl>& impl);
    ~DatagramSocket() override;
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    // Lends the buffer's whole extent to one receive of its own; several may be lent at once. The buffer
    // comes back with packetReceived. A receive that fails (a datagram larger than the buffer, say) is
    // reported with error(tag) and the socket keeps the buffer and lends it again itself: at once, or, when
    // the system refused the receive outright, once another receive has completed. Do not lend it again.
    void addInputBuffer(const auf::IntrusivePtr<IInputBuffer>& buffer, auf::AsyncTag* tag);
    // Closes the socket and lets the delegate go. Nothing reaches the delegate afterwards.
    void clearDelegate();
    // Makes `address` (not null) the socket's peer: the delegate then receives `connected` with the interface
    // that sends to it, or error(tag, 0). From then on only datagrams from the peer arrive. May be repeated.
    // A non-zero DSCP in the options asks for a quality-of-service flow toward the first peer; the options
    // then hold the DSCP granted, or 0 when the system refused.
    void connectAsync(const auf::IntrusivePtr<Address>& address, auf::AsyncTag* tag);
    // The bound address with its port; null once the socket is closed or when the system cannot tell.
    auf::IntrusivePtr<Address> localAddress() const;
    // The option set given to the bind, which the socket shares with the caller.
    auf::IntrusivePtr<DatagramSocketOptions> options() const;
    // Applies the set to the socket and keeps it. False when the system refused an option.
    bool setOptions(const auf::IntrusivePtr<DatagramSocketOptions>& options);
    // Sends one datagram; the delegate then receives packetSent or error with the tag.
    void sendtoAsync(const auf::IntrusivePtr<Address>& destination,
                     const auf::IntrusivePtr<IOutputBuffer>& buffer, auf::AsyncTag* tag);
    bool checkInvariant() const { return true; }

private:
    auf::IntrusivePtr<internal::DatagramSocketImpl> impl_;
};

// Starts binding a UDP socket to `address` (a single port, 0 for any, or a port range) on `transport`. The
// delegate receives `bound` with the socket, or error(tag, code), on that transport, unless the returned
// operation is cancelled first. Any thread may call it. `options` may be null for the defaults; the socket
// shares the set and writes into it. The flags are not used.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> bindUDPAsyncEx(
    const auf::IntrusivePtr<Address>& address, const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IDatagramSocketDelegate>& delegate, auf::AsyncTag* tag,
    const auf::IntrusivePtr<DatagramSocketOptions>& options, unsigned flags);

// bindUDPAsyncEx with default options.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> bindUDPAsync(
    const auf::IntrusivePtr<Address>& address, const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IDatagramSocketDelegate>& delegate, auf::AsyncTag* tag);

}  // namespace vtnet
