// A TCP tunnel through an HTTP proxy: one path of a host connect.
#pragma once

#include <cstdint>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "net/connect/http/http_operation.hpp"
#include "net/connect/http/proxy_credentials.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace vtnet::internal {

// The tag of one path of a host connect: the host's tag moved by `offset` bytes, so that the path's results
// can be told apart by tag alone, and the host's tag found again from it.
inline auf::AsyncTag* pathTag(auf::AsyncTag* tag, std::intptr_t offset) {
    // Unsigned arithmetic wraps, so a negative offset moves back.
    return reinterpret_cast<auf::AsyncTag*>(reinterpret_cast<std::uintptr_t>(tag) +
                                            static_cast<std::uintptr_t>(offset));
}

// Connects to the proxy named by the connect options given to `start`, asks it with "CONNECT" for `host`
// and `port`, answers its NTLM challenges with the credentials, and on a 2xx answer hands the proxy
// connection over as a plain stream socket to the destination.
//
// The result delegate hears exactly once, on `transport`: `connected(socket, tag)`, the socket already
// reporting to the host delegate with the host's tag (`tag` less 2, as the host connect derives the tunnel's
// tag from the host's), or `error(tag, code)` with a code below. A cancelled operation reports nothing and
// closes the proxy connection. Construct and start on any thread; the result may arrive before `start` has
// returned.
class HttpProxyConnectOperation final : public HttpOperation {
public:
    // What `error` reports.
    enum ErrorCode : int {
        kNoRoute = 0,               // the proxy answered 502, 503 or 504
        kRequestFailed = 1,         // the connection failed or ended before the answer, or the answer was bad
        kForbidden = 2,             // the proxy answered 403
        kAuthenticationFailed = 3,  // 401 or 407 that no credentials could answer
        kOtherStatus = 5,           // any other status outside 2xx, an unparsable status line included
        kTunnelLost = 10,           // 2xx, but the connection was gone when the tunnel was taken over
    };

    // How far the tunnel's tag lies from the host's: see pathTag.
    static constexpr std::intptr_t kTunnelTagOffset = 2;

    // `streamOptions` (may be null) go to the proxy connection; `credentials` may be null.
    HttpProxyConnectOperation(auf::IntrusivePtr<IStreamSocketDelegate> resultDelegate,
                              auf::IntrusivePtr<IStreamSocketDelegate> hostDelegate, auf::AsyncTag* tag,
                              const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                              auf::IntrusivePtr<StreamSocketOptions> streamOptions, const char* host,
                              int port, auf::IntrusivePtr<ProxyCredentials> credentials);
    ~HttpProxyConnectOperation() override;

    // Inherited: start(streamOptions, connectOptions, flags), where the connect options name the proxy.

private:
    void responseComplete(HttpSerializer& serializer) override;
    void requestFailure(HttpSerializer* serializer, int code) override;
    void completed() override;

    const auf::IntrusivePtr<StreamSocketOptions> streamOptions_;
    const auf::IntrusivePtr<IStreamSocketDelegate> resultDelegate_;
    const auf::IntrusivePtr<IStreamSocketDelegate> hostDelegate_;
    auf::IntrusivePtr<HttpSerializer> serializer_;  // kept from a 2xx answer until the tunnel is taken over
    auf::AsyncTag* const tag_;
    int errorCode_ = kRequestFailed;
};

}  // namespace vtnet::internal
