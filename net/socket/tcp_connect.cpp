/*
 * Connects a TCP socket and turns the outcome into one report to the delegate. startWithAddress
 * checks the addresses and picks the first local port, connectLoop binds and issues ConnectEx, and
 * socketConnected takes the completion, sometimes going back to the loop with another port of the
 * range. Results are only recorded on the way, in failed_, errorCode_ and socket_;
 * onTerminalStateReached reads them and delivers either an error or a new StreamSocket. The free
 * functions at the end choose between this operation, a connect bound to an interface and an
 * operation that just reports an error.
 */
#include "net/socket/tcp_connect.hpp"

#include <winsock2.h>

#include <mswsock.h>

#include <tuple>
#include <utility>

#include "auf/call.hpp"
#include "net/address/address_for_log.hpp"
#include "net/address/address_impl.hpp"
#include "net/socket/forced_local_port.hpp"
#include "net/socket/interface_connect.hpp"
#include "net/socket/log.hpp"
#include "net/socket/socket_preparation.hpp"
#include "net/socket/stream_socket.hpp"
#include "platform/system/platform_random.hpp"
#include "vtnet/local_address.hpp"

namespace vtnet {

using auf::AsyncOperation;
using auf::AsyncTag;
using auf::IntrusivePtr;
using auf::ThreadPoolTransport;

namespace internal {

// Does not start the operation. startWithAddress does that, when the creator already holds a
// reference.
TcpConnectOperation::TcpConnectOperation(IntrusivePtr<Factory> factory, AsyncTag* tag,
                                         IntrusivePtr<StreamSocketOptions> options,
                                         const IntrusivePtr<ThreadPoolTransport>& transport,
                                         IntrusivePtr<IStreamSocketDelegate> delegate,
                                         IntrusivePtr<IStreamSocketDelegate> socketDelegate)
    : AsyncOperation(nullptr, nullptr, transport),
      factory_(std::move(factory)),
      tag_(tag),
      options_(std::move(options)),
      delegate_(std::move(delegate)),
      socketDelegate_(std::move(socketDelegate)) {
    AUF_LOG_OBJECT(g_tcpConnectLog, this, auf::LL_Trace, "ctor");
}

void TcpConnectOperation::startWithAddress(const IntrusivePtr<Address>& local,
                                           const IntrusivePtr<Address>& remote) {
    AUF_LOG_OBJECT(g_tcpConnectLog, this, auf::LL_Trace, "startWithAddress: connecting to [%s]:%d",
                   addressForLog(remote), remote ? remote->port() : 0);
    // Started before the arguments are checked, so that a bad argument ends a running operation
    // and reaches the delegate as an error like a failed connect does.
    start();
    const ProgressScope progress{*this};
    if (!progress) return;
    // A host that takes an address from a creator that failed hands us null.
    if (!local || !remote) return fail();
    if (remote->portSpecification().isPortRange()) return fail(kRemotePortRangeCode);
    if (isNetworkingUnavailable()) return fail(kNetworkingUnavailableCode);

    local_ = local;
    remote_ = remote;
    // A range of 5000-5009 gives ten attempts and a random first port among them. Without a random
    // value the first port is 5000.
    if (local_->portSpecification().isPortRange()) {
        std::tie(low_, high_) = local_->portSpecification().portRange();
        attemptsLeft_ = high_ - low_ + 1;
        const unsigned start = qel::internal::getRandomFromRange(low_, high_);
        nextPort_ = start == qel::internal::kNoRandomValue ? low_ : static_cast<int>(start);
    }
    // Replaces only port 0, which leaves the choice to the system; a port that the caller named is
    // kept.
    if (const int forced = forcedLocalPort(); forced != 0 && local_->port() == 0) {
        local_ = local_->withPort(forced);
    }
    // Has to come before the loop, in which doConnect applies options_ to the new socket.
    shareForcedLocalPort(local_->port(), *options_);
    connectLoop();
}

// doConnect asks for another round only after a failed bind within a port range. Such a round uses
// up one attempt, so the loop ends.
void TcpConnectOperation::connectLoop() {
    while (doConnect()) {
    }
}

bool TcpConnectOperation::doConnect() {
    // A socket whose bind failed is kept for the next port. After a failed connect the socket is
    // gone, and a new one is made here.
    const bool isNew = !socket_;
    if (isNew) {
        socket_ =
            createSocketHandle(qel::sockAddrFamily(addressImpl(*remote_).sockAddr()), qel::kSocketStream);
        if (!socket_) {
            AUF_LOG_OBJECT(g_tcpConnectLog, this, auf::LL_Debug4,
                           "startWithAddress: could not create nonblocking socket");
            fail();
            return false;
        }
        // Done once per socket, because a handle can be associated with a completion port only
        // once. It has to precede ConnectEx, whose completion arrives there, as do those of the
        // StreamSocketImpl that takes the socket over.
        VTNET_ASSOCIATE_WITH_COMPLETION_PORT(*factory_, socket_->socket(), g_tcpConnectLog,
                                             "TcpConnectOperation::TcpConnectOperation: "
                                             "CreateIoCompletionPort failed with error code %u. BUG");
        // Refused options are logged and do not stop the connect.
        if (!applyStreamOptions(*options_, *socket_)) {
            AUF_LOG_OBJECT(g_tcpConnectLog, this, auf::LL_Debug4,
                           "startWithAddress: setStreamSocketOptions()");
        }
    }

    // ConnectEx requires a bound socket, so a bind comes first even when the caller leaves the
    // port open. The attempt is counted before the bind: a port that is taken and a port whose
    // connect fails with ERROR_DUP_NAME cost one attempt each.
    if (attemptsLeft_ > 0) {
        --attemptsLeft_;
        const IntrusivePtr<Address> bound = local_->withPort(nextPort_);
        if (qel::socketBind(socket_->socket(), addressImpl(*bound).sockAddr()) != qel::kSocketSuccess) {
            AUF_LOG_OBJECT(
                g_tcpConnectLog, this, auf::LL_Debug4,
                "doConnect(): qel::socketBind() failed, retrying with a new port from the range %d-%d", low_,
                high_);
            advancePort();
            return true;
        }
    } else if (low_ < high_ && static_cast<unsigned>(high_) <= 65535) {
        return giveUp();  // Every port of the range was tried.
    } else if (qel::socketBind(socket_->socket(), addressImpl(*local_).sockAddr()) != qel::kSocketSuccess) {
        AUF_LOG_OBJECT(g_tcpConnectLog, this, auf::LL_Debug4, "%s", "startWithAddress: qel::socketBind()");
        return giveUp();
    }
    if (isNew && !applyStreamOptions(*options_, *socket_)) {
        AUF_LOG_OBJECT(g_tcpConnectLog, this, auf::LL_Debug4, "startWithAddress: setStreamSocketOptions()");
    }

    const qel::SockAddr remote = addressImpl(*remote_).sockAddr();
    // FALSE is the usual result here, with the connect still pending. The outcome goes to
    // socketConnected, and returning false ends the loop meanwhile.
    connectRequest_.issued(g_connectEx(socket_->socket(), reinterpret_cast<const sockaddr*>(remote.bytes),
                                       qel::sockAddrLength(remote), nullptr, 0, nullptr,
                                       connectRequest_.begin()) != FALSE);
    return false;
}

void TcpConnectOperation::socketConnected(unsigned error, unsigned /*bytes*/) {
    const ProgressScope progress{*this};
    // After a cancel the completion is ignored; the terminal clean-up deals with the socket.
    if (!progress) return;
    if (error == 0) {
        // Until this option is set, a socket connected by ConnectEx does not support getpeername,
        // getsockname or shutdown, which StreamSocketImpl relies on. A failure therefore counts as
        // a failed connect.
        if (setsockopt(socket_->socket(), SOL_SOCKET, SO_UPDATE_CONNECT_CONTEXT, nullptr, 0) != 0) {
            AUF_LOG_OBJECT(g_tcpConnectLog, this, auf::LL_Debug4, "err in setsockopt: %u",
                           static_cast<unsigned>(WSAGetLastError()));
            failed_ = true;
        } else {
            requestQualityOfService(*options_, *socket_);
        }
        complete();
    } else if (error == ERROR_DUP_NAME && attemptsLeft_ > 0) {
        AUF_LOG_OBJECT(g_tcpConnectLog, this, auf::LL_Debug4,
                       "socketConnected(): ERROR_DUP_NAME, retrying with a new port from the range %d-%d",
                       low_, high_);
        advancePort();
        // A bound socket cannot be bound again to another port, so the retry needs a new one.
        socket_.reset();
        // A cancel that comes meanwhile is honoured before a new socket is made.
        auf::post(transport(), [self = IntrusivePtr(this)] {
            if (const ProgressScope retry{*self}) self->connectLoop();
        });
    } else {
        AUF_LOG_OBJECT(g_tcpConnectLog, this, auf::LL_Debug4, "Connect to %s:%d: err or hangup, error %d",
                       addressForLog(remote_), remote_->port(), static_cast<int>(error));
        failed_ = true;
        complete();
    }
}

// The outcome has to be recorded before `complete`, because onTerminalStateReached reads it.
void TcpConnectOperation::fail(int code) {
    errorCode_ = code;
    failed_ = true;
    complete();
}

// Lets the socket, and with it a bound port, go before the error is reported. The false result is
// for doConnect to pass on to the loop.
bool TcpConnectOperation::giveUp() {
    socket_.reset();
    fail();
    return false;
}

void TcpConnectOperation::onTerminalStateReached() {
    AUF_LOG_OBJECT(g_tcpConnectLog, this, auf::LL_Trace, "onTerminalStateReached");
    // A cancelled operation tells the delegate nothing, even if the connect had succeeded; its
    // socket is dropped below.
    if (status() != Status::kCancelled) {
        if (failed_) {
            delegate_->error(tag_, errorCode_);
        } else {
            // With no separate socket delegate, the connecting delegate receives the socket's
            // later events as well. `connected` goes to the connecting delegate in both cases.
            const auto impl = auf::makeIntrusive<StreamSocketImpl>(
                factory_, socket_, options_, transport(), socketDelegate_ ? socketDelegate_ : delegate_);
            // The handle made here is a temporary. A delegate that keeps no reference to it lets
            // it go when the call returns, which cancels the new socket.
            impl->deliverConnected(makeStreamSocket(impl), tag_, delegate_);
        }
    }
    // The caller may hold the finished operation for long, so the references go now. Resetting
    // socket_ gives up this operation's share; a delivered socket has its own.
    delegate_.reset();
    socketDelegate_.reset();
    socket_.reset();
}

}  // namespace internal

void Factory::connectTCPAsync(IntrusivePtr<AsyncOperation>& result, const IntrusivePtr<Address>& local,
                              const IntrusivePtr<Address>& remote,
                              const IntrusivePtr<StreamSocketOptions>& options,
                              const IntrusivePtr<ThreadPoolTransport>& transport,
                              const IntrusivePtr<IStreamSocketDelegate>& delegate,
                              const IntrusivePtr<IStreamSocketDelegate>& socketDelegate, AsyncTag* tag) {
    auto operation = auf::makeIntrusive<internal::TcpConnectOperation>(IntrusivePtr(this), tag, options,
                                                                       transport, delegate, socketDelegate);
    operation->startWithAddress(local, remote);
    // Filled in after the start, so on a transport with other threads the delegate can be called
    // before the caller sees `result`.
    result = std::move(operation);
}

namespace {

IntrusivePtr<AsyncOperation> connectThroughFactory(const IntrusivePtr<Address>& local,
                                                   const IntrusivePtr<Address>& remote,
                                                   const IntrusivePtr<ThreadPoolTransport>& transport,
                                                   const IntrusivePtr<IStreamSocketDelegate>& delegate,
                                                   AsyncTag* tag,
                                                   const IntrusivePtr<StreamSocketOptions>& options) {
    const IntrusivePtr<Factory> factory = internal::getFactory();
    // Without a factory the caller still gets an operation, and the delegate learns of the failure
    // through it.
    if (!factory) {
        return internal::createStreamErrorOperation(transport, delegate, tag,
                                                    internal::kNetworkingUnavailableCode);
    }
    IntrusivePtr<AsyncOperation> result;
    factory->connectTCPAsync(result, local, remote,
                             options ? options : auf::makeIntrusive<StreamSocketOptions>(), transport,
                             delegate, nullptr, tag);
    return result;
}

}  // namespace

IntrusivePtr<AsyncOperation> connectTCPAsync(const IntrusivePtr<Address>& local,
                                             const IntrusivePtr<Address>& remote,
                                             const IntrusivePtr<ThreadPoolTransport>& transport,
                                             const IntrusivePtr<IStreamSocketDelegate>& delegate,
                                             AsyncTag* tag) {
    return connectThroughFactory(local, remote, transport, delegate, tag, nullptr);
}

IntrusivePtr<AsyncOperation> connectTCPAsyncEx(
    const IntrusivePtr<Address>& local, const IntrusivePtr<Address>& remote,
    const IntrusivePtr<ThreadPoolTransport>& transport, const IntrusivePtr<IStreamSocketDelegate>& delegate,
    AsyncTag* tag, const IntrusivePtr<StreamSocketOptions>& options, unsigned /*flags*/) {
    // Options that name an interface take another path, to which `local` is not passed.
    if (options && options->connectivityInterfaceType() != qel::MobileInterfaceType::kAny) {
        return internal::InterfaceConnectOperation::create(remote, options, transport, delegate, tag);
    }
    return connectThroughFactory(local, remote, transport, delegate, tag, options);
}

}  // namespace vtnet
