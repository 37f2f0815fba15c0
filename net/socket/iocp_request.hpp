// The record that every overlapped socket call hands to the system, and through which its completion finds
// its owner on "IocpHandler" without a lookup.
//
// A request kind is one line. An owner whose pending call keeps it alive embeds its request:
//
//     class TcpConnectOperation : public auf::AsyncOperation {
//         void socketConnected(unsigned error, unsigned bytes);
//         OwnerRequest<TcpConnectOperation, &TcpConnectOperation::socketConnected> connectRequest_{*this};
//     };
//     connectRequest_.issued(g_connectEx(socket, address, length, nullptr, 0, nullptr,
//                                        connectRequest_.begin()) != FALSE);
//
// An owner that may go while its call is pending (a stream socket that its host drops) allocates a detached
// request for each call instead. It names the owner weakly and holds what the system reads or writes, so that
// memory stays valid until the completion has come back, whatever happens to the owner:
//
//     using ReceiveRequest = DetachedRequest<StreamSocketImpl, &StreamSocketImpl::packetReceived>;
//     auto request = ReceiveRequest::create(*this);
//     request->issued(WSARecv(socket, &chunk, 1, nullptr, &flags, request->begin(buffer), nullptr) == 0);
//
// Either way every call that was begun completes exactly once, through `completed`: from the port, or at once
// from `issued` when the call failed with anything but ERROR_IO_PENDING. A call that succeeds at once still
// completes through the port. Only "IocpHandler" and `issued` call `completed`.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"

namespace vtnet::internal {

// Keeps the OVERLAPPED at the start of a standard-layout record, so that its address is the record's.
struct OverlappedRecord {
    OVERLAPPED overlapped{};
};

class IocpRequest : private OverlappedRecord {
public:
    IocpRequest() = default;
    IocpRequest(const IocpRequest&) = delete;
    IocpRequest& operator=(const IocpRequest&) = delete;
    virtual ~IocpRequest() = default;

    // The outcome of the call: the system's error (0 for success) and the bytes it moved. May destroy the
    // request.
    virtual void completed(unsigned error, unsigned bytes) = 0;

    // What the completion thread got back from the port.
    static IocpRequest* fromOverlapped(OVERLAPPED* overlapped) {
        return static_cast<IocpRequest*>(reinterpret_cast<OverlappedRecord*>(overlapped));
    }

    // Call with whether the overlapped call succeeded, right after it, on the thread that made it. A failure
    // other than ERROR_IO_PENDING is completed here, with the thread's last socket error and 0 bytes; so is
    // any but `alsoPending`, a failure after which the system still completes the call through the port.
    void issued(bool succeeded, int alsoPending = ERROR_IO_PENDING);

    // True while this thread runs the completion of a call that failed at once, from `issued`. A handler
    // that would issue the same call again at once uses it to wait instead, as that call would fail at once
    // again, one frame deeper each time.
    static bool completingAtOnce();

    // How many calls have begun and not completed yet, in the whole process. The completion thread waits
    // for them before it closes the port.
    static int outstanding();

protected:
    // Zeroes the OVERLAPPED for the next call and counts the call as outstanding.
    OVERLAPPED* beginCall();

    // Counts the call as done. The subclass's `completed` calls it after its handler, once nothing else of
    // the request is touched.
    static void endCall();
};

// A request embedded in its owner, an auf::Object. From `begin` to the completion it holds a strong
// reference to the owner, released after `Handler` has run, so the owner and the request outlive the call.
template <typename Owner, void (Owner::*Handler)(unsigned error, unsigned bytes)>
class OwnerRequest final : public IocpRequest {
public:
    explicit OwnerRequest(Owner& owner) : owner_(owner) {}

    // For one call at a time.
    OVERLAPPED* begin() {
        hold_ = auf::IntrusivePtr<Owner>(&owner_);
        return beginCall();
    }

    void completed(unsigned error, unsigned bytes) override {
        const auf::IntrusivePtr<Owner> hold = std::move(hold_);
        (owner_.*Handler)(error, bytes);
        endCall();
    }

private:
    Owner& owner_;
    auf::IntrusivePtr<Owner> hold_;
};

// A request for one call, on its own heap block. Its completion runs `Handler` only when the owner still
// lives, then releases the pinned object and deletes the request.
template <typename Owner, void (Owner::*Handler)(unsigned error, unsigned bytes)>
class DetachedRequest final : public IocpRequest {
public:
    static DetachedRequest* create(Owner& owner) { return new DetachedRequest(owner); }

    // `pinned` is what the system reads or writes during the call, usually the buffer.
    OVERLAPPED* begin(auf::IntrusivePtr<auf::IReferenceCountable> pinned = nullptr) {
        pinned_ = std::move(pinned);
        return beginCall();
    }

    void completed(unsigned error, unsigned bytes) override {
        if (const auf::IntrusivePtr<Owner> owner = owner_.lock()) ((*owner).*Handler)(error, bytes);
        delete this;
        endCall();
    }

private:
    explicit DetachedRequest(Owner& owner) : owner_(&owner) {}

    auf::WeakIntrusivePtr<Owner> owner_;
    auf::IntrusivePtr<auf::IReferenceCountable> pinned_;
};

}  // namespace vtnet::internal
