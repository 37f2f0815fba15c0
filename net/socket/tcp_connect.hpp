// One outgoing TCP connection, from a local address or port range to a remote address.
#pragma once

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "net/socket/factory.hpp"
#include "net/socket/iocp_request.hpp"
#include "net/socket/socket_handle.hpp"
#include "vtnet/address.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace vtnet::internal {

// Binds a new socket (walking the local port range, when there is one, past ports that are taken), connects
// it with the extended connect call, and hands the connected socket to the delegate on the caller's
// transport, or reports the error there. Started by the factory; a cancel before the connection is made
// means no delegate call.
class TcpConnectOperation final : public auf::AsyncOperation {
public:
    // The remote address names a port range, which a connect cannot use.
    static constexpr int kRemotePortRangeCode = 7;

    TcpConnectOperation(auf::IntrusivePtr<Factory> factory, auf::AsyncTag* tag,
                        auf::IntrusivePtr<StreamSocketOptions> options,
                        const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                        auf::IntrusivePtr<IStreamSocketDelegate> delegate,
                        auf::IntrusivePtr<IStreamSocketDelegate> socketDelegate);

    // On the caller's thread: starts the operation and makes the first attempt.
    void startWithAddress(const auf::IntrusivePtr<Address>& local, const auf::IntrusivePtr<Address>& remote);

private:
    void onTerminalStateReached() override;

    void connectLoop();
    // One step: creates or binds the socket, or issues the connect. True when it is to be called again.
    bool doConnect();
    void socketConnected(unsigned error, unsigned bytes);

    void fail(int code = 0);
    // Drops the socket and ends the operation as failed.
    bool giveUp();
    void advancePort() { nextPort_ = nextPort_ >= high_ ? low_ : nextPort_ + 1; }

    OwnerRequest<TcpConnectOperation, &TcpConnectOperation::socketConnected> connectRequest_{*this};
    const auf::IntrusivePtr<Factory> factory_;
    auf::AsyncTag* const tag_;
    const auf::IntrusivePtr<StreamSocketOptions> options_;
    auf::IntrusivePtr<IStreamSocketDelegate> delegate_;
    auf::IntrusivePtr<IStreamSocketDelegate> socketDelegate_;
    auf::IntrusivePtr<SocketHandle> socket_;
    bool failed_ = false;
    int errorCode_ = 0;
    auf::IntrusivePtr<Address> local_;
    auf::IntrusivePtr<Address> remote_;
    // The local port range, when there is one.
    int low_ = -1;
    int high_ = -1;
    int attemptsLeft_ = 0;
    int nextPort_ = -1;
};

}  // namespace vtnet::internal
