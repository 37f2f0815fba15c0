/*
 * Connects to a host directly, through an HTTP proxy, or both ways at once, and reports one result
 * to the host's delegate. start settles the proxy question, creates the paths and sets them going
 * with this operation as their delegate. Their results arrive in connected and error, which post
 * them to the strand, where pathConnected and pathFailed record them in outcome_ and complete the
 * operation. onTerminalStateReached then turns outcome_ into the call the host sees. After the
 * paths have started, the members may be touched only on the strand.
 */
#include "net/connect/host/connect_tcp_host_operation.hpp"

#include <utility>

#include "auf/call.hpp"
#include "auf/strand.hpp"
#include "net/address/address_for_log.hpp"
#include "net/connect/host/happy_eyeballs_connect_operation.hpp"
#include "net/connect/host/log.hpp"
#include "net/connect/http/http_proxy_connect_operation.hpp"
#include "net/connect/http/proxy_credentials.hpp"
#include "net/connect/proxy/system_proxy_manager.hpp"
#include "qel/pii.hpp"
#include "vtnet/host_connect.hpp"

namespace vtnet {

using auf::AsyncOperation;
using auf::AsyncTag;
using auf::IntrusivePtr;
using auf::ThreadPoolTransport;

namespace internal {
namespace {

// The tunnel's tag lies two bytes from the host's, the direct path's one.
constexpr std::intptr_t kDirectTagOffset = 1;

}  // namespace

// The two path tags must differ from each other, since comparing tags is how pathConnected and
// pathFailed tell which path is reporting.
ConnectTCPHostOperation::ConnectTCPHostOperation(const IntrusivePtr<ThreadPoolTransport>& transport,
                                                 IntrusivePtr<IStreamSocketDelegate> delegate, AsyncTag* tag)
    : AsyncOperation(nullptr, nullptr, transport),
      strand_(auf::createStrandWithTransport(transport)),
      delegate_(std::move(delegate)),
      hostTag_(tag),
      directTag_(pathTag(tag, kDirectTagOffset)),
      tunnelTag_(pathTag(tag, HttpProxyConnectOperation::kTunnelTagOffset)) {}

ConnectTCPHostOperation::~ConnectTCPHostOperation() { destructOperationCore(); }

void ConnectTCPHostOperation::start(const char* host, int port,
                                    const IntrusivePtr<StreamSocketOptions>& streamOptions,
                                    const IntrusivePtr<StreamSocketConnectOptions>& connectOptions,
                                    unsigned flags) {
    start();
    const ProgressScope progress{*this};
    if (!progress) return;
    if (!strand_) {
        // Without a strand no path can report. A failure bit is set because onTerminalStateReached
        // tells the host nothing when outcome_ is 0; errorCode_ is still 0 here.
        outcome_ = kDirectFailed;
        return complete();
    }
    if (!host) host = "";

    // Every proxy decision goes into this copy: the host's options are never changed.
    const auto options = auf::makeIntrusive<StreamSocketConnectOptions>();
    if (connectOptions) *options = *connectOptions;

    if (options->proxyType() == ProxyType::kSystemDefault) {
        proxyCache_ = proxyCache();
        destinationKey_ = std::string(host) + ":" + std::to_string(port);
        if (const auto manager = systemProxyManager()) {
            if (const auto proxy = manager->getProxyInfo(qel::MobileInterfaceType::kAny)) {
                options->setProxy(proxy->getType(), proxy->getHostname(), static_cast<int>(proxy->getPort()));
                if (const char* user = proxy->getUsername()) {
                    const char* password = proxy->getPassword();
                    options->setProxyCredentials(user, password ? password : "");
                }
            }
        }
    }

    // Both paths are in place before either starts, so that a result which comes at once finds its sibling.
    IntrusivePtr<HttpProxyConnectOperation> tunnel;
    if (options->proxyType() == ProxyType::kHttp) {
        IntrusivePtr<ProxyCredentials> credentials;
        // Credentials need both a name and a password; if either is null, the tunnel gets none.
        if (options->proxyUsername() && options->proxyPassword()) {
            credentials =
                auf::makeIntrusive<ProxyCredentials>(options->proxyUsername(), options->proxyPassword());
        }
        // The tunnel is given two delegates: this operation, which takes the result, and the
        // host's, to which the tunnel hands the socket itself.
        tunnel = auf::makeIntrusive<HttpProxyConnectOperation>(
            IntrusivePtr<IStreamSocketDelegate>(this), delegate_, tunnelTag_, transport(), streamOptions,
            host, port, std::move(credentials));
        tunnelPath_ = tunnel;
    }
    IntrusivePtr<HappyEyeballsConnectTCPOperation> direct;
    // This asks the caller's options, not the copy. A proxy found in the system's setting
    // therefore leaves the direct path racing beside the tunnel, while an HTTP proxy named by the
    // caller rules it out. That case has created a tunnel above, so at least one path exists.
    if (!connectOptions || connectOptions->proxyType() != ProxyType::kHttp) {
        direct = auf::makeIntrusive<HappyEyeballsConnectTCPOperation>(
            transport(), IntrusivePtr<IStreamSocketDelegate>(this), directTag_);
        directPath_ = direct;
    }

    // From here on the members belong to the strand.
    if (tunnel) {
        AUF_LOG_OBJECT(g_connectTCPHostLog, this, auf::LL_Debug4,
                       "Attempting to connect to %s:%d through HTTP proxy at %s:%d",
                       qel::PiiOmittedString(host), port, addressTextForLog(options->proxyAddress()),
                       options->proxyPort());
        tunnel->start(streamOptions, options, flags);
    }
    if (direct) {
        AUF_LOG_OBJECT(g_connectTCPHostLog, this, auf::LL_Debug4,
                       "Attempting to connect to %s:%d using HappyEyeballsConnectTCPOperation",
                       qel::PiiOmittedString(host), port);
        // The start goes through the local pointer, not directPath_: the tunnel is already
        // running, and its result may be resetting the members on the strand. Null stream options
        // are replaced by fresh ones for this path.
        direct->start(host, port, streamOptions ? streamOptions : auf::makeIntrusive<StreamSocketOptions>(),
                      options, flags);
    }
}

void ConnectTCPHostOperation::connected(const IntrusivePtr<StreamSocket>& socket, AsyncTag* tag) {
    // The posted call holds a reference, so the operation lives until the result has been taken.
    auf::post(strand_, [self = IntrusivePtr(this), socket, tag] { self->pathConnected(socket, tag); });
}

void ConnectTCPHostOperation::error(AsyncTag* tag, int code) {
    auf::post(strand_, [self = IntrusivePtr(this), tag, code] { self->pathFailed(tag, code); });
}

void ConnectTCPHostOperation::pathConnected(const IntrusivePtr<StreamSocket>& socket, AsyncTag* tag) {
    const ProgressScope progress{*this};
    // A socket that arrives after the operation has ended, or under a tag of neither path, is not
    // kept, and its delegate is cleared so that it does not report here.
    if (!progress || (tag != directTag_ && tag != tunnelTag_)) return socket->clearDelegate();
    IntrusivePtr<AsyncOperation> loser;
    if (tag == directTag_) {
        outcome_ |= kConnectedDirectly;
        loser = std::exchange(tunnelPath_, nullptr);
    } else {
        outcome_ |= kConnectedThroughTunnel;
        loser = std::exchange(directPath_, nullptr);
    }
    if (loser) loser->cancel();
    socket_ = socket;
    complete();
}

void ConnectTCPHostOperation::pathFailed(AsyncTag* tag, int code) {
    const ProgressScope progress{*this};
    if (!progress) return;
    if (tag == directTag_) {
        outcome_ |= kDirectFailed;
        directPath_.reset();
    } else if (tag == tunnelTag_) {
        outcome_ |= kTunnelFailed;
        tunnelPath_.reset();
    } else {
        // An error under any other tag is no path's result: it goes to the host as it came and
        // leaves outcome_ alone.
        return delegate_->error(tag, code);
    }
    // The later failure replaces the earlier: if the direct path fails with 5 and then the tunnel
    // with 7, the host gets 7.
    errorCode_ = code;
    // A path that was not started is null as well, so a lone path's failure ends the operation at
    // once, while with two the first failure waits for the other.
    if (!directPath_ && !tunnelPath_) complete();
}

void ConnectTCPHostOperation::onTerminalStateReached() {
    if (status() == Status::kCompleted) {
        // The success bits are tested before the failure bits because both kinds can be set: a
        // failed direct path followed by a connected tunnel gives 256 + 2 = 258, which must be
        // reported as connected.
        if (outcome_ & kConnectedDirectly) {
            // Until now the socket reported to this operation. The host's delegate and tag are put
            // in place before the host hears of the socket.
            socket_->switchDelegate(delegate_, hostTag_);
            delegate_->connected(socket_, hostTag_);
        } else if (outcome_ & kConnectedThroughTunnel) {
            // The tunnel has handed the socket to the host's delegate already.
            delegate_->connected(socket_, hostTag_);
        } else if (outcome_ & (kDirectFailed | kTunnelFailed)) {
            delegate_->error(hostTag_, errorCode_);
        }
    } else {
        // An end other than completion, such as a cancel, stops both paths and is not reported
        // through the delegate.
        if (directPath_) directPath_->cancel();
        if (tunnelPath_) tunnelPath_->cancel();
    }
    delegate_.reset();
    socket_.reset();
    // The paths hold this operation as their delegate while it holds them. Letting them go breaks
    // that cycle, which could otherwise keep both sides alive.
    directPath_.reset();
    tunnelPath_.reset();
}

}  // namespace internal

IntrusivePtr<AsyncOperation> connectTCPHostAsync(
    const char* host, int port, const IntrusivePtr<ThreadPoolTransport>& transport,
    const IntrusivePtr<IStreamSocketDelegate>& delegate, AsyncTag* tag,
    const IntrusivePtr<StreamSocketOptions>& streamOptions,
    const IntrusivePtr<StreamSocketConnectOptions>& connectOptions, unsigned flags) {
    // The returned pointer lets the caller cancel the connect; the result itself comes through the
    // delegate.
    auto operation = auf::makeIntrusive<internal::ConnectTCPHostOperation>(transport, delegate, tag);
    operation->start(host, port, streamOptions, connectOptions, flags);
    return operation;
}

IntrusivePtr<AsyncOperation> internal::connectTCPHostAsyncAnyTransport(
    const char* host, int port, const IntrusivePtr<ThreadPoolTransport>& transport,
    const IntrusivePtr<IStreamSocketDelegate>& delegate, AsyncTag* tag,
    const IntrusivePtr<StreamSocketOptions>& streamOptions,
    const IntrusivePtr<StreamSocketConnectOptions>& connectOptions, unsigned flags) {
    return connectTCPHostAsync(host, port, transport, delegate, tag, streamOptions, connectOptions, flags);
}

}  // namespace vtnet
