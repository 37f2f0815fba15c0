/*
 * Moves buffers between their owner and a connected socket, with one queue for each direction. A
 * buffer queued while its direction is idle makes the calling thread the pump, which issues a
 * system call or posts a TLS step and leaves with the queue still held. packetReceived or
 * packetSent then takes the outcome, posts the owner's notification and pumps on. During a TLS
 * handshake the pumps park instead, and tlsEstablished sets them going again. Code that touches
 * the system socket runs under a ProgressScope, which keeps the terminal clean-up from taking the
 * socket away meanwhile.
 */
#include "net/socket/stream_socket.hpp"

#include <winsock2.h>

#include <mutex>
#include <utility>

#include "auf/call.hpp"
#include "net/address/address_impl.hpp"
#include "net/socket/factory.hpp"
#include "net/socket/iocp_request.hpp"
#include "net/socket/log.hpp"
#include "net/socket/socket_handle.hpp"
#include "net/socket/socket_preparation.hpp"
#include "net/socket/ssl_wrap.hpp"
#include "platform/core/fatal.hpp"
#include "platform/system/interface_binding.hpp"
#include "qel/pii.hpp"
#include "qel/socket.hpp"
#include "vtnet/address.hpp"

namespace vtnet {

using auf::AsyncTag;
using auf::IntrusivePtr;

// Turns the socket down: clearing its delegate cancels it, so a delegate that does not take the
// connection hears nothing more from it.
void IStreamSocketDelegate::connectedCore(const IntrusivePtr<StreamSocket>& socket, AsyncTag* /*tag*/) {
    if (socket) socket->clearDelegate();
}

StreamSocket::StreamSocket(IntrusivePtr<internal::IStreamSocketImpl> impl) : impl_(std::move(impl)) {}

// Dropping the handle cancels the socket even while others, such as a holder of io() or a posted
// notification, still keep the implementation alive.
StreamSocket::~StreamSocket() { impl_->clearDelegate(); }

void StreamSocket::clearDelegate() { impl_->clearDelegate(); }

void StreamSocket::switchDelegate(const IntrusivePtr<IStreamSocketDelegate>& delegate, AsyncTag* tag) {
    impl_->switchDelegate(delegate, tag);
}

IntrusivePtr<ISocketIO> StreamSocket::io() { return impl_->io(); }

void StreamSocket::disconnect() { impl_->disconnect(); }

void StreamSocket::startTlsAsync(const char* certificateName, AsyncTag* tag) {
    impl_->startTlsAsync(certificateName, tag);
}

IntrusivePtr<Address> StreamSocket::localAddress() { return impl_->localAddress(); }

IntrusivePtr<Address> StreamSocket::peerAddress() { return impl_->peerAddress(); }

IntrusivePtr<StreamSocketOptions> StreamSocket::options() { return impl_->options(); }

bool StreamSocket::setOptions(const IntrusivePtr<StreamSocketOptions>& options) {
    return impl_->setOptions(options);
}

namespace internal {

IntrusivePtr<StreamSocket> makeStreamSocket(const IntrusivePtr<IStreamSocketImpl>& impl) {
    return auf::makeIntrusive<StreamSocket>(impl);
}

void bufferQueueDepleted() {
    VANTREL_FATAL(g_streamSocketLog, kUnspecified,
                  "Lockfree space depletion in BufferQueue::enqueueDesc(). Terminating");
}

namespace {

using ReceiveRequest = DetachedRequest<StreamSocketImpl, &StreamSocketImpl::packetReceived>;
using SendRequest = DetachedRequest<StreamSocketImpl, &StreamSocketImpl::packetSent>;

// The system's ways of saying that the connection is gone: a reset or abort reported by the socket layer,
// and the same reported by the network layer below it, which is how completions often see it.
bool isConnectionLost(unsigned error) {
    // These codes end the whole socket. Other codes cost at most the buffer in front, and the
    // queue goes on.
    switch (error) {
    case ERROR_NETNAME_DELETED:
    case ERROR_CONNECTION_ABORTED:
    case WSAECONNABORTED:
    case WSAECONNRESET: return true;
    default: return false;
    }
}

// The outcomes that leave the current buffer in place, to be tried again.
bool isRetryable(unsigned error) { return error == ERROR_OPERATION_ABORTED || error == WSAEWOULDBLOCK; }

}  // namespace

StreamSocketImpl::StreamSocketImpl(IntrusivePtr<Factory> factory, IntrusivePtr<SocketHandle> socket,
                                   IntrusivePtr<StreamSocketOptions> options,
                                   const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                   IntrusivePtr<IStreamSocketDelegate> delegate)
    : AsyncOperation(nullptr, nullptr, transport),
      factory_(std::move(factory)),
      socket_(std::move(socket)),
      options_(std::move(options)),
      delegate_(std::move(delegate)) {
    // Comes last, because the operation is live from here on and its members have to be in place.
    start();
}

// Has to be called in this final class: once the base destructor runs, a virtual call no longer
// reaches this class's onTerminalStateReached.
StreamSocketImpl::~StreamSocketImpl() { destructOperationCore(); }

// The delegate is looked up when the posted call runs, not when it is posted. A switch therefore
// redirects calls that are still waiting, and a clear silences them. `self` keeps the socket alive
// until then. The lock is released before the delegate is called, so the delegate may switch or
// clear itself from inside the call.
template <typename Call>
void StreamSocketImpl::notify(Call call) {
    auf::post(transport(), [self = IntrusivePtr(this), call = std::move(call)] {
        IntrusivePtr<IStreamSocketDelegate> delegate;
        AsyncTag* socketTag = nullptr;
        {
            const std::lock_guard lock{self->delegateLock_};
            delegate = self->delegate_;
            socketTag = self->socketTag_;
        }
        if (delegate) call(*delegate, socketTag);
    });
}

// Calls `connected` directly instead of through notify, because `delegate` may be the one that
// asked for the connection while delegate_ is another that receives the later events. The tag is
// stored first, so a `disconnected` that follows carries it.
void StreamSocketImpl::deliverConnected(const IntrusivePtr<StreamSocket>& socket, AsyncTag* tag,
                                        const IntrusivePtr<IStreamSocketDelegate>& delegate) {
    if (const ProgressScope progress{*this}) {
        {
            const std::lock_guard lock{delegateLock_};
            socketTag_ = tag;
        }
        delegate->connected(socket, tag);
    }
}

void StreamSocketImpl::clearDelegate() {
    if (const ProgressScope progress{*this}) {
        // Declared outside the lock's block, so that the last reference to the delegate, if this
        // is one, goes after the lock is released. A delegate's destructor may call back into this
        // socket.
        IntrusivePtr<IStreamSocketDelegate> cleared;
        {
            const std::lock_guard lock{delegateLock_};
            cleared = std::move(delegate_);
        }
        cancel();
    }
}

void StreamSocketImpl::switchDelegate(const IntrusivePtr<IStreamSocketDelegate>& delegate, AsyncTag* tag) {
    if (const ProgressScope progress{*this}) {
        // Declared before the guard and so destroyed after it: the old delegate is released
        // without the lock. Delegate and tag change under one lock, so notify cannot pair the new
        // delegate with the old tag.
        IntrusivePtr<IStreamSocketDelegate> replaced = delegate;
        const std::lock_guard lock{delegateLock_};
        std::swap(delegate_, replaced);
        socketTag_ = tag;
    }
}

IntrusivePtr<ISocketIO> StreamSocketImpl::io() {
    if (const ProgressScope progress{*this}) return IntrusivePtr<ISocketIO>(this);
    return nullptr;
}

void StreamSocketImpl::disconnect() {
    // Completing, unlike cancelling, leaves a status for which the terminal clean-up reports
    // `disconnected`.
    if (const ProgressScope progress{*this}) complete();
}

void StreamSocketImpl::startTlsAsync(const char* certificateName, AsyncTag* tag) {
    AUF_LOG_OBJECT(g_streamSocketLog, this, auf::LL_Trace, "startTlsAsync() %s",
                   qel::PiiOmittedString(certificateName ? certificateName : ""));
    if (const ProgressScope progress{*this}) {
        bool plain = false;
        // Raised before the wrapper exists, so that pumps park from this moment. A second call
        // during the handshake, or after a failed one, finds it raised and returns without a
        // report for its tag.
        if (!tlsUpgrade_.compare_exchange_strong(plain, true)) {
            AUF_LOG_OBJECT(g_streamSocketLog, this, auf::LL_Debug4,
                           "startTlsAsyncDeferred(): ongoing TLS upgrade; ignoring this call");
            return;
        }
        auto wrapper = auf::makeIntrusive<SslWrap>(certificateName, *this, tag);
        // Takes the earlier wrapper in the swap, if there is one, and releases it after tlsLock_
        // is free, since its destructor may end a session.
        IntrusivePtr<SslWrap> replaced = wrapper;
        {
            const std::lock_guard lock(tlsLock_);
            std::swap(sslWrap_, replaced);
        }
        // Pairs with the acquire load in postTlsStep: a pump that sees true goes on to look for
        // the wrapper under the lock.
        tlsWrapped_.store(true, std::memory_order_release);
        // Starts only after the wrapper is installed. The end of the handshake lowers tlsUpgrade_,
        // and a pump that then found no wrapper would use the system socket in plaintext.
        wrapper->start(*this);
    }
}

// True means that the step has taken the outcome over: the pump returns without releasing the
// queue, and the step comes back through packetReceived or packetSent.
bool StreamSocketImpl::postTlsStep(void (SslWrap::*post)()) {
    // A plain socket never takes the lock.
    if (!tlsWrapped_.load(std::memory_order_acquire)) return false;
    const std::lock_guard lock(tlsLock_);
    if (!sslWrap_) return false;
    ((*sslWrap_).*post)();
    return true;
}

SOCKET StreamSocketImpl::systemSocket() const { return socket_ ? socket_->socket() : INVALID_SOCKET; }

void StreamSocketImpl::tlsEstablished(AsyncTag* tag) {
    // Seen by a pump that parks from now on, or else that pump's queue is free for us to take (see
    // parkForHandshake).
    tlsUpgrade_.store(false);
    // Posted before the pumps restart, so it enters the transport ahead of the notifications for
    // the parked buffers.
    notify([tag](IStreamSocketDelegate& delegate, AsyncTag*) { delegate.tlsEstablished(tag); });
    // A queue that cannot be acquired is held by a pump, which sees the lowered flag itself.
    if (receiveQueue_.tryAcquire()) pumpReceive();
    if (sendQueue_.tryAcquire()) pumpSend();
}

void StreamSocketImpl::tlsFailed(AsyncTag* tag, int code) {
    notify([tag, code](IStreamSocketDelegate& delegate, AsyncTag*) { delegate.error(tag, code); });
}

// Parks first and reads the flag second, while tlsEstablished lowers the flag first and tries the
// queue second. If the flag still reads true here, the park came before the lowering, and
// tlsEstablished finds the queue free. If it reads false, this pump tries to take the queue back.
// When both try, tryAcquire lets one through. Swapping either order could leave a buffer parked
// with nobody to move it.
template <typename Queue>
bool StreamSocketImpl::parkForHandshake(Queue& queue) {
    queue.park();
    return !tlsUpgrade_.load() && queue.tryAcquire();
}

IntrusivePtr<Address> StreamSocketImpl::localAddress() {
    qel::SockAddr address;
    // The scope lasts through the whole statement, and socket_ is read only when it holds, because
    // the terminal clean-up empties that pointer. An ended socket or a failed query gives null.
    if (const ProgressScope progress{*this};
        progress && qel::socketLocalAddress(socket_->socket(), address)) {
        return addressFromSockAddr(address);
    }
    return nullptr;
}

IntrusivePtr<Address> StreamSocketImpl::peerAddress() {
    qel::SockAddr address;
    if (const ProgressScope progress{*this}; progress && qel::socketPeerAddress(socket_->socket(), address)) {
        return addressFromSockAddr(address);
    }
    return nullptr;
}

IntrusivePtr<StreamSocketOptions> StreamSocketImpl::options() {
    // Needs no ProgressScope: the options outlive the system socket, and the terminal clean-up
    // reads them through this method too.
    const std::lock_guard lock(optionsLock_);
    return options_;
}

bool StreamSocketImpl::setOptions(const IntrusivePtr<StreamSocketOptions>& options) {
    // The socket goes with the terminal state; an ended socket has nothing to apply the options to.
    const ProgressScope progress{*this};
    if (!progress) return false;
    {
        const std::lock_guard lock(optionsLock_);
        options_ = options;
    }
    // The new options stay stored even when the socket refuses them; the result tells only whether
    // they were applied.
    return applyStreamOptions(*options, *socket_);
}

void StreamSocketImpl::sendBufferAsync(const IntrusivePtr<IOutputBuffer>& buffer, AsyncTag* tag) {
    const void* data = nullptr;
    AUF_LOG_OBJECT(g_streamSocketLog, this, auf::LL_Trace, "sendBufferAsync(%u)",
                   buffer->outputBufferExtentCore(data));
    if (const ProgressScope progress{*this}) {
        // The thread that gets the queue serves it; otherwise the buffer waits for the present
        // holder. Once the socket has ended the buffer is not queued, and no notification follows.
        if (sendQueue_.enqueue(buffer, tag, false) && sendQueue_.tryAcquire()) pumpSend();
    }
}

void StreamSocketImpl::receiveBufferAsync(const IntrusivePtr<IInputBuffer>& buffer, AsyncTag* tag) {
    void* data = nullptr;
    AUF_LOG_OBJECT(g_streamSocketLog, this, auf::LL_Trace, "receiveBufferAsync(%u)",
                   buffer->inputBufferExtentCore(data));
    receive(buffer, tag, false);
}

void StreamSocketImpl::receiveFirstAvailableBufferAsync(const IntrusivePtr<IInputBuffer>& buffer,
                                                        AsyncTag* tag) {
    void* data = nullptr;
    AUF_LOG_OBJECT(g_streamSocketLog, this, auf::LL_Trace, "receiveFirstAvailableBufferAsync(%u)",
                   buffer->inputBufferExtentCore(data));
    receive(buffer, tag, true);
}

void StreamSocketImpl::receive(const IntrusivePtr<IInputBuffer>& buffer, AsyncTag* tag, bool firstAvailable) {
    if (const ProgressScope progress{*this}) {
        if (receiveQueue_.enqueue(buffer, tag, firstAvailable) && receiveQueue_.tryAcquire()) pumpReceive();
    }
}

// Leaves the loop once a read is under way, with the queue still held for packetReceived to
// continue, or once the handshake has parked it or no buffer is left. It goes round again only
// after an empty buffer or when the handshake ended during the park.
void StreamSocketImpl::pumpReceive() {
    while (receiveQueue_.takeCurrent()) {
        WSABUF& chunk = receiveQueue_.chunk();
        if (chunk.len == 0) {
            // An empty buffer is full already. Asking the system would read as the peer's close.
            auto done = receiveQueue_.dropCurrent();
            notify([done = std::move(done)](IStreamSocketDelegate& delegate, AsyncTag*) {
                if (done->firstAvailable) {
                    delegate.firstAvailableBufferReceived(done->buffer, 0, done->tag);
                } else {
                    delegate.bufferReceived(done->buffer, done->tag);
                }
            });
            continue;
        }
        // Tested before the wrapper is looked for. Between the raising of this flag and the
        // installing of the wrapper, a pump would otherwise find no wrapper and take the peer's
        // handshake bytes for data.
        if (tlsUpgrade_.load()) {
            if (parkForHandshake(receiveQueue_)) continue;
            return;
        }
        if (postTlsStep(&SslWrap::postReadStep)) return;
        AUF_LOG_OBJECT(g_streamSocketLog, this, auf::LL_Trace, "recv(%u)", chunk.len);
        auto* request = ReceiveRequest::create(*this);
        DWORD flags = 0;
        // The byte count is left null, as it comes with the completion. That completion may run on
        // another thread before `issued` returns, so nothing after this call may touch the queue.
        request->issued(WSARecv(socket_->socket(), &chunk, 1, nullptr, &flags,
                                request->begin(receiveQueue_.current().buffer), nullptr) == 0);
        return;
    }
}

void StreamSocketImpl::packetReceived(unsigned error, unsigned bytes) {
    AUF_LOG_OBJECT(g_streamSocketLog, this, auf::LL_Trace, "packetReceived(%u, %u)", error, bytes);
    const ProgressScope progress{*this};
    // A late completion finds the socket ended or this direction closed. There may be no current
    // buffer then, so the check has to come before `current` is read.
    if (!progress || receiveQueue_.closed()) return;
    auto& current = receiveQueue_.current();
    // Zero bytes for a buffer with room is the peer's close, as empty buffers do not get this far
    // in the pump. Only receiving stops; the send queue stays open for a peer that still reads.
    // The waiting buffer's tag goes with `peerClosed`.
    if (error == 0 && bytes == 0) {
        receiveQueue_.close();
        notify([tag = current.tag](IStreamSocketDelegate& delegate, AsyncTag*) { delegate.peerClosed(tag); });
        return;
    }
    // A first-available buffer is finished by whatever arrives first: 300 bytes into a buffer of
    // 1000 complete it, with 300 reported.
    if (error == 0 && current.firstAvailable) {
        auto done = receiveQueue_.dropCurrent();
        notify([done = std::move(done), bytes](IStreamSocketDelegate& delegate, AsyncTag*) {
            delegate.firstAvailableBufferReceived(done->buffer, bytes, done->tag);
        });
    } else if (error == 0) {
        // Read before `advance` moves it, as the offset of the new bytes. With a buffer of 1000,
        // 300 bytes report a partial receive at offset 0, length 300; the next 700 fill it and
        // report `bufferReceived` alone, without a partial report.
        const unsigned before = receiveQueue_.transferred();
        if (receiveQueue_.advance(bytes)) {
            notify([done = receiveQueue_.dropCurrent()](IStreamSocketDelegate& delegate, AsyncTag*) {
                delegate.bufferReceived(done->buffer, done->tag);
            });
        } else {
            notify([buffer = current.buffer, tag = current.tag, before, bytes](
                       IStreamSocketDelegate& delegate, AsyncTag*) {
                delegate.bufferPartiallyReceived(buffer, before, bytes, tag);
            });
        }
    } else if (isConnectionLost(error)) {
        // The loss is reported once, as `disconnected`, and not as an error for the buffer in
        // front.
        disconnect();
        return;
    } else if (isRetryable(error) && IocpRequest::completingAtOnce()) {
        // Trying again now would fail at once again, as deep as the stack goes. The buffer waits in front
        // until the owner queues the next one.
        receiveQueue_.park();
        return;
    } else if (!isRetryable(error)) {
        AUF_LOG_OBJECT(g_streamSocketLog, this, auf::LL_Debug4, "packetReceived: WSARecv status %u\n", error);
        // The owner gets code 0 with the buffer's tag; the system's code goes to the log alone.
        // Later buffers are still served.
        notify([done = receiveQueue_.dropCurrent()](IStreamSocketDelegate& delegate, AsyncTag*) {
            delegate.error(done->tag, 0);
        });
    }
    // Still holding the queue, goes on with the next buffer, with the rest of this one, or with
    // the same one again after a retryable error.
    pumpReceive();
}

// Loops over sends that finish in place, instead of recursing through packetSent, so a long queue
// of small buffers does not deepen the stack.
void StreamSocketImpl::pumpSend() {
    while (sendQueue_.takeCurrent()) {
        if (tlsUpgrade_.load()) {
            if (parkForHandshake(sendQueue_)) continue;
            return;
        }
        if (postTlsStep(&SslWrap::postWriteStep)) return;
        if (!send()) return;
    }
}

bool StreamSocketImpl::send() {
    WSABUF& chunk = sendQueue_.chunk();
    if (chunk.len == 0) {
        // Nothing to send is sent at once. Sending it would read as the end of the connection.
        notify([done = sendQueue_.dropCurrent()](IStreamSocketDelegate& delegate, AsyncTag*) {
            delegate.bufferSent(done->buffer, done->tag);
        });
        return true;
    }
    AUF_LOG_OBJECT(g_streamSocketLog, this, auf::LL_Trace, "send(%u)", chunk.len);
    // Tries a direct send first and goes overlapped only when the socket would block. A short
    // count is normal: if 400 of 1000 bytes are taken, packetSent reports the part, and the pump's
    // next round sends the other 600.
    const int sent = ::send(socket_->socket(), chunk.buf, static_cast<int>(chunk.len), 0);
    if (sent != SOCKET_ERROR) return packetSent(0, static_cast<unsigned>(sent), true);
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return packetSent(error, 0, true);

    AUF_LOG_OBJECT(g_streamSocketLog, this, auf::LL_Trace, "async send(%u)", chunk.len);
    // A call that fails at once completes here, and its handler carries the queue on from there.
    auto* request = SendRequest::create(*this);
    request->issued(WSASend(socket_->socket(), &chunk, 1, nullptr, 0,
                            request->begin(sendQueue_.current().buffer), nullptr) == 0);
    return false;
}

// The result tells send()'s caller whether to go round again. With `fromSend` the loop in pumpSend
// is waiting for it; a completion has no loop above it and so has to start the pump itself.
bool StreamSocketImpl::packetSent(unsigned error, unsigned bytes, bool fromSend) {
    AUF_LOG_OBJECT(g_streamSocketLog, this, auf::LL_Trace, "packetSent(%u, %u)", error, bytes);
    const ProgressScope progress{*this};
    if (!progress || sendQueue_.closed()) return false;
    auto& current = sendQueue_.current();
    if (error == 0 && bytes == 0) {
        sendQueue_.close();
        notify(
            [](IStreamSocketDelegate& delegate, AsyncTag* socketTag) { delegate.disconnected(socketTag); });
        return false;
    }
    if (error == 0) {
        // As on receive, the offset is read before `advance` changes it.
        const unsigned before = sendQueue_.transferred();
        if (sendQueue_.advance(bytes)) {
            notify([done = sendQueue_.dropCurrent()](IStreamSocketDelegate& delegate, AsyncTag*) {
                delegate.bufferSent(done->buffer, done->tag);
            });
        } else {
            notify([buffer = current.buffer, tag = current.tag, before, bytes](
                       IStreamSocketDelegate& delegate, AsyncTag*) {
                delegate.bufferPartiallySent(buffer, before, bytes, tag);
            });
        }
    } else if (isConnectionLost(error)) {
        disconnect();
        return false;
    } else if (isRetryable(error) && IocpRequest::completingAtOnce()) {
        // As on receive: the buffer waits in front until the owner queues the next one.
        sendQueue_.park();
        return false;
    } else if (!isRetryable(error)) {
        AUF_LOG_OBJECT(g_streamSocketLog, this, auf::LL_Debug4, "deferredPacketSent: WSASend status %u\n",
                       error);
        notify([done = sendQueue_.dropCurrent()](IStreamSocketDelegate& delegate, AsyncTag*) {
            delegate.error(done->tag, 0);
        });
    }
    if (fromSend) return true;
    pumpSend();
    return false;
}

void StreamSocketImpl::onTerminalStateReached() {
    // The wrapper is moved out under the lock but released after it, so the session's teardown
    // does not run with tlsLock_ held.
    IntrusivePtr<SslWrap> wrapper;
    {
        const std::lock_guard lock(tlsLock_);
        wrapper = std::move(sslWrap_);
    }
    wrapper.reset();  // Its session goes now, unless a pending call still holds it.
    receiveQueue_.close();
    sendQueue_.close();
    // Nothing serves the queues once the socket has ended; their buffers go back to the owner now, not when
    // the last handle goes.
    receiveQueue_.clear();
    sendQueue_.clear();
    // Needs the system socket and therefore comes before the reset at the end.
    qel::socketShutdown(socket_->socket());
    if (const IntrusivePtr<StreamSocketOptions> options = this->options();
        options->connectivityInterfaceType() != qel::MobileInterfaceType::kAny) {
        qel::priv::dropInterface(options->connectivityInterfaceType());
    }
    IntrusivePtr<IStreamSocketDelegate> delegate;
    AsyncTag* socketTag = nullptr;
    {
        const std::lock_guard lock{delegateLock_};
        // Taking the delegate away silences notifications that are posted but have not run.
        // `disconnected` is therefore called directly below; through notify it would find no
        // delegate.
        delegate = std::move(delegate_);
        socketTag = socketTag_;
    }
    if (delegate && status() != Status::kCancelled) delegate->disconnected(socketTag);
    socket_.reset();  // Cancels what is still pending, then closes the socket unless another holder remains.
}

}  // namespace internal
}  // namespace vtnet
