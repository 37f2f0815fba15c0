// A TCP connect that is to go out on a network interface of a given kind.
#pragma once

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "vtnet/address.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace vtnet::internal {

// Asks the platform for local addresses on an interface of the options' kind. This platform has none to
// offer, so the delegate gets error(tag, 6) on the caller's transport, unless the operation is cancelled.
class InterfaceConnectOperation final : public auf::AsyncOperation {
public:
    // Started; its work is posted to the transport.
    static auf::IntrusivePtr<auf::AsyncOperation> create(
        const auf::IntrusivePtr<Address>& remote, const auf::IntrusivePtr<StreamSocketOptions>& options,
        const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
        const auf::IntrusivePtr<IStreamSocketDelegate>& delegate, auf::AsyncTag* tag);

private:
    InterfaceConnectOperation(auf::IntrusivePtr<Address> remote,
                              auf::IntrusivePtr<StreamSocketOptions> options,
                              const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                              auf::IntrusivePtr<IStreamSocketDelegate> delegate, auf::AsyncTag* tag);

    void pick();
    void onTerminalStateReached() override;

    const auf::IntrusivePtr<Address> remote_;
    const auf::IntrusivePtr<StreamSocketOptions> options_;
    auf::IntrusivePtr<IStreamSocketDelegate> delegate_;
    auf::AsyncTag* const tag_;
};

}  // namespace vtnet::internal
