// A host connect: the operation behind vtnet::connectTCPHostAsync.
#pragma once

#include <cstdint>
#include <string>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "net/connect/proxy/proxy_cache.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace vtnet::internal {

// Runs the direct path (HappyEyeballsConnectTCPOperation), the HTTP proxy tunnel (HttpProxyConnectOperation),
// or both side by side, as the connect options and the system's proxy setting say; the first path to connect
// wins and the other is cancelled. It owns no socket logic: it gives each path a tag of its own, derived from
// the host's, and hands the host one result on the host's transport.
//
// The paths report on the host's transport, which may be a pool; their results are taken one at a time on a
// strand over it.
class ConnectTCPHostOperation final : public auf::AsyncOperation, public IStreamSocketDelegate {
public:
    ConnectTCPHostOperation(const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                            auf::IntrusivePtr<IStreamSocketDelegate> delegate, auf::AsyncTag* tag);
    ~ConnectTCPHostOperation() override;

    // On the caller's thread; may block briefly in the system proxy manager. Both options may be null.
    using AsyncOperation::start;
    void start(const char* host, int port, const auf::IntrusivePtr<StreamSocketOptions>& streamOptions,
               const auf::IntrusivePtr<StreamSocketConnectOptions>& connectOptions, unsigned flags);

    // The paths' results, on the host's transport.
    using IStreamSocketDelegate::disconnected;
    using IStreamSocketDelegate::error;
    void connected(const auf::IntrusivePtr<StreamSocket>& socket, auf::AsyncTag* tag) override;
    void error(auf::AsyncTag* tag, int code) override;

private:
    // Which paths have connected or failed.
    enum Outcome : std::uint32_t {
        kConnectedDirectly = 1,
        kConnectedThroughTunnel = 2,
        kDirectFailed = 256,
        kTunnelFailed = 512,
    };

    void onTerminalStateReached() override;

    // These run on the strand.
    void pathConnected(const auf::IntrusivePtr<StreamSocket>& socket, auf::AsyncTag* tag);
    void pathFailed(auf::AsyncTag* tag, int code);

    const auf::IntrusivePtr<auf::ThreadPoolTransport> strand_;
    auf::IntrusivePtr<IStreamSocketDelegate> delegate_;
    auf::AsyncTag* const hostTag_;
    auf::AsyncTag* const directTag_;
    auf::AsyncTag* const tunnelTag_;
    auf::IntrusivePtr<AsyncOperation> directPath_;
    auf::IntrusivePtr<AsyncOperation> tunnelPath_;
    auf::IntrusivePtr<StreamSocket> socket_;
    int errorCode_ = 0;
    std::uint32_t outcome_ = 0;
    std::string destinationKey_;
    auf::IntrusivePtr<ProxyCache> proxyCache_;
};

}  // namespace vtnet::internal
