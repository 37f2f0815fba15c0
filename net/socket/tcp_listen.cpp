/*
 * Runs a listening TCP socket as an asynchronous operation, from the bind to the hand-over of
 * accepted connections. startWithAddress prepares the listening socket on the caller's thread,
 * then a cycle begins: acceptNext issues an accept on a fresh socket, acceptCompleted announces
 * the connection, and accept, called by the owner, takes it and issues the next. One request, one
 * output buffer and one pending socket serve all rounds, so two accepts must not overlap. Errors
 * go through fail into the terminal callout.
 */
#include "net/socket/tcp_listen.hpp"

#include <winsock2.h>

#include <mswsock.h>

#include <utility>

#include "auf/call.hpp"
#include "net/address/address_for_log.hpp"
#include "net/address/address_impl.hpp"
#include "net/socket/forced_local_port.hpp"
#include "net/socket/log.hpp"
#include "net/socket/port_range_bind.hpp"
#include "net/socket/socket_preparation.hpp"
#include "net/socket/stream_socket.hpp"

namespace vtnet {

using auf::AsyncOperation;
using auf::AsyncTag;
using auf::IntrusivePtr;
using auf::ThreadPoolTransport;

namespace internal {
namespace {

// The client went away between connecting and our accept: that ends its connection, not the listening. The
// system reports a client's reset as any of these, depending on the layer that saw it first.
bool isClientGone(unsigned error) {
    switch (error) {
    case WSAECONNRESET:
    case ERROR_NETNAME_DELETED:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_UNEXP_NET_ERR: return true;
    default: return false;
    }
}

}  // namespace

TcpListenOperation::TcpListenOperation(IntrusivePtr<Factory> factory,
                                       const IntrusivePtr<ThreadPoolTransport>& transport,
                                       IntrusivePtr<IStreamSocketDelegate> delegate, AsyncTag* tag,
                                       IntrusivePtr<StreamSocketOptions> options)
    : AsyncOperation(nullptr, nullptr, transport),
      factory_(std::move(factory)),
      delegate_(std::move(delegate)),
      tag_(tag),
      options_(std::move(options)) {
    AUF_LOG_OBJECT(g_tcpListenLog, this, auf::LL_Trace, "ctor");
}

// The posted closure keeps the operation alive until it runs. Progress is tested then, not at the
// post, because a cancel or failure in between resets delegate_.
template <typename Call>
void TcpListenOperation::notify(Call call) {
    auf::post(transport(), [self = IntrusivePtr(this), call = std::move(call)] {
        if (const ProgressScope progress{*self}) call(*self->delegate_);
    });
}

void TcpListenOperation::startWithAddress(const IntrusivePtr<Address>& address) {
    AUF_LOG_OBJECT(g_tcpListenLog, this, auf::LL_Trace, "startWithAddress");
    start();
    const ProgressScope progress{*this};
    if (!progress) return;
    if (isNetworkingUnavailable()) return fail(kNetworkingUnavailableCode);
    // A host that takes an address from a creator that failed hands us null.
    if (!address) return fail();
    shareForcedLocalPort(address->port(), *options_);

    IntrusivePtr<SocketHandle> socket =
        createSocketHandle(static_cast<qel::SocketAddressFamily>(addressFamily()), qel::kSocketStream);
    if (!socket) {
        AUF_LOG_OBJECT(g_tcpListenLog, this, auf::LL_Trace, "Failure creating socket for %s:%d",
                       addressForLog(address), address->port());
        return fail();
    }
    // Has to precede the first accept: the completion of an overlapped call is queued to the port
    // its socket belongs to.
    VTNET_ASSOCIATE_WITH_COMPLETION_PORT(
        *factory_, socket->socket(), g_tcpListenLog,
        "TcpListenOperation::startWithAddress: CreateIoCompletionPort failed with error code %u. BUG");
    // The options are applied before and after the bind; a failure is logged both times and does
    // not stop the listening.
    if (!applyStreamOptions(*options_, *socket)) {
        AUF_LOG_OBJECT(g_tcpListenLog, this, auf::LL_Debug4, "startWithAddress: setStreamSocketOptions()");
    }
    const IntrusivePtr<Address> bound = bindToAddressOrRange(*socket, address, g_tcpListenLog, this);
    if (!bound) return fail();
    if (!applyStreamOptions(*options_, *socket)) {
        AUF_LOG_OBJECT(g_tcpListenLog, this, auf::LL_Debug4, "startWithAddress: setStreamSocketOptions()");
    }
    if (qel::socketListen(socket->socket(), kBacklog) != qel::kSocketSuccess) {
        AUF_LOG_OBJECT(g_tcpListenLog, this, auf::LL_Debug4, "Failure to listen on socket for %s:%d",
                       addressForLog(bound), bound->port());
        return fail();
    }
    // The reported address is read back from the socket: after a bind to port 0 the system has
    // chosen one, say 50123, and the owner needs that number.
    qel::SockAddr local;
    IntrusivePtr<Address> listening;
    if (qel::socketLocalAddress(socket->socket(), local)) listening = addressFromSockAddr(local);
    if (!listening) {
        AUF_LOG_OBJECT(g_tcpListenLog, this, auf::LL_Trace, "Failure to listen on socket for %s:%d",
                       addressForLog(bound), bound->port());
        return fail();
    }

    // Posted before the first accept is issued, so that it is queued ahead of any
    // incomingConnection.
    notify([listening, tag = tag_](IStreamSocketDelegate& delegate) { delegate.listening(listening, tag); });
    // acceptNext uses listening_, so the member is set first.
    listening_ = std::move(socket);
    acceptNext();
}

// Needs the previous accept to be finished, since it replaces pending_ and reuses the request and
// the buffer. AcceptEx wants an unconnected socket, hence a new one for each round.
void TcpListenOperation::acceptNext() {
    pending_ = createSocketHandle(static_cast<qel::SocketAddressFamily>(addressFamily()), qel::kSocketStream);
    if (!pending_) {
        AUF_LOG_OBJECT(g_tcpListenLog, this, auf::LL_Trace, "Failure creating accept socket");
        return fail();
    }
    VTNET_ASSOCIATE_WITH_COMPLETION_PORT(
        *factory_, pending_->socket(), g_tcpListenLog,
        "TcpListenOperation::accept: CreateIoCompletionPort failed with error code %u. BUG");
    static_assert(sizeof(acceptOutput_) == 256, "the local and the remote address, 128 bytes each");
    DWORD received = 0;
    // begin() is evaluated as an argument, thus before the system call, and issued() runs after
    // it. With a receive length of 0 the accept completes on connection, without waiting for data.
    // Each address slot needs 16 bytes more than the largest address: 28 + 16 = 44 for IPv6, and
    // 128 are there.
    acceptRequest_.issued(g_acceptEx(listening_->socket(), pending_->socket(), acceptOutput_, 0,
                                     sizeof(qel::SockAddr), sizeof(qel::SockAddr), &received,
                                     acceptRequest_.begin()) != FALSE);
}

void TcpListenOperation::acceptCompleted(unsigned error, unsigned /*bytes*/) {
    const ProgressScope progress{*this};
    if (!progress) return;
    if (isClientGone(error)) {
        AUF_LOG_OBJECT(g_tcpListenLog, this, auf::LL_Debug4, "AcceptEx(): the client went away, error %u",
                       error);
        return acceptNext();
    }
    if (error != 0) {
        AUF_LOG_OBJECT(g_tcpListenLog, this, auf::LL_Trace,
                       "AcceptEx() failed to accept incoming connection. Error: %u", error);
        return fail();
    }
    // Set before the post, because the delegate may call accept from within incomingConnection.
    // The release pairs with the acquire in accept, which makes pending_ visible there.
    connectionReady_.store(true, std::memory_order_release);
    notify([listener = IntrusivePtr<IStreamSocketListener>(this),
            tag = tag_](IStreamSocketDelegate& delegate) { delegate.incomingConnection(listener, tag); });
}

void TcpListenOperation::accept(const IntrusivePtr<IStreamSocketDelegate>& delegate, AsyncTag* tag) {
    const ProgressScope progress{*this};
    // The exchange lets one caller through: the first finds true and leaves false, a second finds
    // false and returns before touching pending_.
    if (!progress || !connectionReady_.exchange(false, std::memory_order_acquire)) return;
    const IntrusivePtr<SocketHandle> socket = std::move(pending_);
    const SOCKET listening = listening_->socket();
    // An accepted socket lacks the listening socket's context until this option is set;
    // getpeername, getsockname and shutdown do not work on it before that.
    if (setsockopt(socket->socket(), SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                   reinterpret_cast<const char*>(&listening), sizeof(listening)) != 0) {
        AUF_LOG_OBJECT(g_tcpListenLog, this, auf::LL_Debug4, "err in setsockopt: %u",
                       static_cast<unsigned>(WSAGetLastError()));
        return fail();
    }
    requestQualityOfService(*options_, *socket);
    const auto impl = auf::makeIntrusive<StreamSocketImpl>(factory_, socket, options_, transport(), delegate);
    // Posted directly, not with notify: a connection once taken is delivered even when the
    // listening ends first, as it may in the acceptNext below.
    auf::post(transport(), [impl, handle = makeStreamSocket(impl), tag, delegate] {
        impl->deliverConnected(handle, tag, delegate);
    });
    acceptNext();
}

// The fields are set before complete(), as the terminal callout reads them. Code 0 goes out for
// failures that have no code of their own.
void TcpListenOperation::fail(int code) {
    errorCode_ = code;
    failed_ = true;
    complete();
}

// A cancel wins over a recorded failure. The references are dropped so that a caller who keeps the
// operation does not keep the sockets and the delegate.
void TcpListenOperation::onTerminalStateReached() {
    if (status() != Status::kCancelled && failed_) delegate_->error(tag_, errorCode_);
    listening_.reset();
    pending_.reset();
    delegate_.reset();
}

}  // namespace internal

void Factory::listenTCPAsync(IntrusivePtr<AsyncOperation>& result, const IntrusivePtr<Address>& local,
                             const IntrusivePtr<StreamSocketOptions>& options,
                             const IntrusivePtr<ThreadPoolTransport>& transport,
                             const IntrusivePtr<IStreamSocketDelegate>& delegate, AsyncTag* tag) {
    auto operation = auf::makeIntrusive<internal::TcpListenOperation>(IntrusivePtr(this), transport, delegate,
                                                                      tag, options);
    // Binds and listens before result is set, so a delegate call may run on the transport before
    // the caller has the operation.
    operation->startWithAddress(local);
    result = std::move(operation);
}

IntrusivePtr<AsyncOperation> listenTCPAsync(const IntrusivePtr<Address>& address,
                                            const IntrusivePtr<ThreadPoolTransport>& transport,
                                            const IntrusivePtr<IStreamSocketDelegate>& delegate,
                                            AsyncTag* tag) {
    return listenTCPAsyncEx(address, transport, delegate, tag, nullptr, 0);
}

IntrusivePtr<AsyncOperation> listenTCPAsyncEx(const IntrusivePtr<Address>& address,
                                              const IntrusivePtr<ThreadPoolTransport>& transport,
                                              const IntrusivePtr<IStreamSocketDelegate>& delegate,
                                              AsyncTag* tag, const IntrusivePtr<StreamSocketOptions>& options,
                                              unsigned /*flags*/) {
    const IntrusivePtr<Factory> factory = internal::getFactory();
    if (!factory) {
        return internal::createStreamErrorOperation(transport, delegate, tag,
                                                    internal::kNetworkingUnavailableCode);
    }
    IntrusivePtr<AsyncOperation> result;
    // The operation dereferences its options without a test, so null becomes a default object
    // here.
    factory->listenTCPAsync(result, address, options ? options : auf::makeIntrusive<StreamSocketOptions>(),
                            transport, delegate, tag);
    return result;
}

}  // namespace vtnet
