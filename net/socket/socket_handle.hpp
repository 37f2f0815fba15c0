// The holder of one system socket, shared by the operation that made it and the socket object that uses it.
#pragma once

#include <winsock2.h>

#include "auf/object.hpp"

namespace qel {
struct SockAddr;
}

namespace vtnet::internal {

// Holds one socket and, once it has asked for one, its quality-of-service flow. Any thread may use it; the
// thread that drops the last reference closes the socket.
//
// The rule for everything that issues overlapped calls on the socket: a pending call must never refer to
// memory that goes with the handle's owner. The destructor cancels every call still pending on the socket
// before it closes it, so those calls complete promptly, with ERROR_OPERATION_ABORTED (995), through the
// port; their requests, and the buffers they pin, are released then (see iocp_request.hpp). A request that
// lives inside an owner therefore keeps the owner alive until it completes, and an owner that the host may
// drop at any time uses detached requests.
class SocketHandle final : public auf::Object {
public:
    // An owning handle closes the socket when the last reference goes. Null when memory is exhausted.
    static auf::IntrusivePtr<SocketHandle> create(SOCKET socket, bool owning);

    ~SocketHandle() override;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    // INVALID_SOCKET once closed.
    SOCKET socket() const { return socket_; }

    // Adds the socket to a qWAVE flow towards `destination` (which may be null) with the priority of `dscp`,
    // and writes back the DSCP that the system's traffic type carries. False when the handle already has a
    // flow, or the system refuses one. Not for two threads at once.
    bool setQualityOfService(const qel::SockAddr* destination, unsigned& dscp);

private:
    SocketHandle(SOCKET socket, bool owning);

    SOCKET socket_;
    bool owning_;
    HANDLE qosFlow_ = nullptr;  // null when there is none
};

}  // namespace vtnet::internal
