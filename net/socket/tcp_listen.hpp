// A listening TCP socket that accepts one connection at a time.
#pragma once

#include <atomic>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "net/socket/factory.hpp"
#include "net/socket/iocp_request.hpp"
#include "net/socket/socket_handle.hpp"
#include "qel/socket.hpp"
#include "vtnet/address.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace vtnet::internal {

// Binds and listens, reports the bound address with `listening`, then accepts with the extended accept call.
// Each accepted connection is announced with `incomingConnection`; the next one is accepted only once the
// owner has taken it with `accept`. Every delegate call is made on the caller's transport. A failure ends the
// listening with `error`; a cancel closes the socket without a call.
class TcpListenOperation final : public auf::AsyncOperation, public IStreamSocketListener {
public:
    // Connections wait here while the owner has not taken the one before.
    static constexpr int kBacklog = 5;

    TcpListenOperation(auf::IntrusivePtr<Factory> factory,
                       const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                       auf::IntrusivePtr<IStreamSocketDelegate> delegate, auf::AsyncTag* tag,
                       auf::IntrusivePtr<StreamSocketOptions> options);

    // On the caller's thread: starts the operation, binds, listens and issues the first accept.
    void startWithAddress(const auf::IntrusivePtr<Address>& address);

    // IStreamSocketListener. Without a pending connection (a second call for one incomingConnection) it does
    // nothing.
    void accept(const auf::IntrusivePtr<IStreamSocketDelegate>& delegate, auf::AsyncTag* tag) override;

private:
    void onTerminalStateReached() override;

    // Issues the extended accept for the next connection.
    void acceptNext();
    void acceptCompleted(unsigned error, unsigned bytes);
    void fail(int code = 0);

    // Posts a call of the delegate, made only while the listening goes on.
    template <typename Call>
    void notify(Call call);

    OwnerRequest<TcpListenOperation, &TcpListenOperation::acceptCompleted> acceptRequest_{*this};
    const auf::IntrusivePtr<Factory> factory_;
    bool failed_ = false;
    int errorCode_ = 0;
    auf::IntrusivePtr<IStreamSocketDelegate> delegate_;
    auf::AsyncTag* const tag_;
    auf::IntrusivePtr<SocketHandle> listening_;
    // Written by acceptNext and taken by accept, which the completion of the call in between orders.
    auf::IntrusivePtr<SocketHandle> pending_;
    // Set when the pending socket holds a connection that the owner has not taken yet.
    std::atomic<bool> connectionReady_ = false;
    const auf::IntrusivePtr<StreamSocketOptions> options_;
    // Where the extended accept writes the local and the remote address.
    unsigned char acceptOutput_[2 * sizeof(qel::SockAddr)] = {};
};

}  // namespace vtnet::internal
