#include "net/socket/datagram_socket.hpp"

#include <winsock2.h>

#include <mutex>
#include <utility>

#include "auf/call.hpp"
#include "auf/lockfree_pool.hpp"
#include "net/address/address_impl.hpp"
#include "net/socket/factory.hpp"
#include "net/socket/iocp_request.hpp"
#include "net/socket/log.hpp"
#include "net/socket/socket_handle.hpp"
#include "net/socket/socket_options_impl.hpp"
#include "platform/core/fatal.hpp"
#include "vtnet/address.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/socket_options.hpp"

namespace vtnet {

using auf::AsyncTag;
using auf::IntrusivePtr;

namespace internal {
namespace {

constexpr int kSourceAreaSize = sizeof(qel::SockAddr);

// One receive with its source address, from the call until the completion port gives it back.
class ReceiveRequest final : public IocpRequest {
public:
    ReceiveRequest(IntrusivePtr<DatagramSocketImpl> socket, IntrusivePtr<IInputBuffer> buffer, AsyncTag* tag)
        : socket_(std::move(socket)), buffer_(std::move(buffer)), tag_(tag) {}

    OVERLAPPED* begin() { return beginCall(); }

    void completed(unsigned error, unsigned bytes) override {
        socket_->deferredPacketReceived(error, bytes, source_, buffer_, tag_);
        delete this;
        endCall();
    }

    qel::SockAddr source_{};
    int sourceLength_ = kSourceAreaSize;

private:
    IntrusivePtr<DatagramSocketImpl> socket_;
    IntrusivePtr<IInputBuffer> buffer_;
    AsyncTag* tag_;
};

// One send that would have blocked, from the overlapped call until the completion port gives it back.
class SendRequest final : public IocpRequest {
public:
    SendRequest(IntrusivePtr<DatagramSocketImpl> socket, IntrusivePtr<Address> destination,
                IntrusivePtr<IOutputBuffer> buffer, AsyncTag* tag)
        : socket_(std::move(socket)),
          destination_(std::move(destination)),
          buffer_(std::move(buffer)),
          tag_(tag) {}

    OVERLAPPED* begin() { return beginCall(); }

    void completed(unsigned error, unsigned bytes) override {
        socket_->deferredPacketSent(error, bytes, destination_, buffer_, tag_);
        delete this;
        endCall();
    }

private:
    IntrusivePtr<DatagramSocketImpl> socket_;
    IntrusivePtr<Address> destination_;
    IntrusivePtr<IOutputBuffer> buffer_;
    AsyncTag* tag_;
};

const char* sendVariant(const IntrusivePtr<Address>& destination) { return destination ? "To" : ""; }

}  // namespace

struct DatagramSocketImpl::ParkedReceive {
    IntrusivePtr<IInputBuffer> buffer;
    AsyncTag* tag;
};

struct DatagramSocketImpl::ParkedSend {
    IntrusivePtr<Address> destination;
    IntrusivePtr<IOutputBuffer> buffer;
    AsyncTag* tag;
};

DatagramSocketImpl::DatagramSocketImpl(const IntrusivePtr<Factory>& factory,
                                       const IntrusivePtr<SocketHandle>& socket,
                                       const IntrusivePtr<DatagramSocketOptions>& options,
                                       const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                       const IntrusivePtr<IDatagramSocketDelegate>& delegate)
    : AsyncOperation(nullptr, nullptr, transport),
      factory_(factory),
      socket_(socket),
      options_(options),
      delegate_(delegate),
      parkedSends_(*auf::globalLockfreePool()),
      parkedReceives_(*auf::globalLockfreePool()) {
    startOperationCore();
}

DatagramSocketImpl::~DatagramSocketImpl() {
    destructOperationCore();
    releaseParked();
}

void DatagramSocketImpl::addInputBuffer(const IntrusivePtr<IInputBuffer>& buffer, AsyncTag* tag) {
    if (const ProgressScope progress{*this}) issueReceive(buffer, tag);
}

void DatagramSocketImpl::issueReceive(const IntrusivePtr<IInputBuffer>& buffer, AsyncTag* tag) {
    void* data = nullptr;
    const unsigned extent = buffer->inputBufferExtentCore(data);
    auto* const request = new ReceiveRequest(IntrusivePtr(this), buffer, tag);
    WSABUF record{extent, static_cast<char*>(data)};
    DWORD flags = 0;
    // A datagram that was waiting and is cut to fit the buffer fails the call at once with WSAEMSGSIZE, and
    // its completion still comes through the port, as for a pending call.
    request->issued(WSARecvFrom(socket_->socket(), &record, 1, nullptr, &flags,
                                reinterpret_cast<sockaddr*>(&request->source_), &request->sourceLength_,
                                request->begin(), nullptr) == 0,
                    WSAEMSGSIZE);
}

void DatagramSocketImpl::clearDelegate() { cancel(); }

void DatagramSocketImpl::connectAsync(const IntrusivePtr<Address>& address, AsyncTag* tag) {
    auf::post(transport(),
              [self = IntrusivePtr(this), address, tag] { self->deferredConnectAsync(address, tag); });
}

void DatagramSocketImpl::deferredConnectAsync(const IntrusivePtr<Address>& address, AsyncTag* tag) {
    const ProgressScope progress{*this};
    if (!progress) return;
    const qel::SockAddr& peer = addressImpl(*address).sockAddr();
    if (const qel::SocketStatus status = qel::socketConnect(socket_->socket(), peer);
        status != qel::kSocketSuccess) {
        AUF_LOG(g_datagramSocketLog, auf::LL_Debug4, "deferredConnectAsync: qel::socketConnect failure: %d",
                status);
        delegate_->error(tag, kSystemFailureCode);
        return;
    }
    const IntrusivePtr<DatagramSocketOptions> options = this->options();
    // The system grants the DSCP of the traffic type that the requested one selects. A socket that has a flow
    // keeps it, and the options keep what it was granted.
    if (unsigned dscp = options->qualityOfServiceDSCP(); dscp != 0 && !hasQualityOfServiceFlow_) {
        hasQualityOfServiceFlow_ = socket_->setQualityOfService(&peer, dscp);
        options->setQualityOfServiceDSCP(hasQualityOfServiceFlow_ ? dscp : 0);
    }
    delegate_->connected(IntrusivePtr<IDatagramConnectedSocketIO>(this), tag);
}

IntrusivePtr<Address> DatagramSocketImpl::localAddress() {
    const ProgressScope progress{*this};
    qel::SockAddr bound;
    if (!progress || !qel::socketLocalAddress(socket_->socket(), bound)) return nullptr;
    return addressFromSockAddr(bound);
}

IntrusivePtr<DatagramSocketOptions> DatagramSocketImpl::options() const {
    const std::lock_guard lock(optionsLock_);
    return options_;
}

bool DatagramSocketImpl::setOptions(const IntrusivePtr<DatagramSocketOptions>& options) {
    const ProgressScope progress{*this};
    if (!progress) return false;
    {
        const std::lock_guard lock(optionsLock_);
        options_ = options;
    }
    const SOCKET socket = socket_->socket();
    return options->impl()->applyToDatagramSocket(&socket);
}

void DatagramSocketImpl::sendtoAsync(const IntrusivePtr<Address>& destination,
                                     const IntrusivePtr<IOutputBuffer>& buffer, AsyncTag* tag) {
    if (const ProgressScope progress{*this}) sendNextPacket(destination, buffer, tag);
}

void DatagramSocketImpl::sendAsync(const IntrusivePtr<IOutputBuffer>& buffer, AsyncTag* tag) {
    if (const ProgressScope progress{*this}) sendNextPacket(nullptr, buffer, tag);
}

// A datagram is sent at once unless the system's buffer is full; only then does it take an overlapped call.
void DatagramSocketImpl::sendNextPacket(const IntrusivePtr<Address>& destination,
                                        const IntrusivePtr<IOutputBuffer>& buffer, AsyncTag* tag) {
    AUF_LOG(g_datagramSocketLog, auf::LL_Trace, "sendNextPacket");
    const void* data = nullptr;
    const unsigned size = buffer->outputBufferExtentCore(data);
    const SOCKET socket = socket_->socket();
    const qel::SockAddr* const to = destination ? &addressImpl(*destination).sockAddr() : nullptr;
    const auto* const peer = reinterpret_cast<const sockaddr*>(to);
    const int length = to ? qel::sockAddrLength(*to) : 0;
    const auto* const bytes = static_cast<const char*>(data);

    const int sent = to ? sendto(socket, bytes, static_cast<int>(size), 0, peer, length)
                        : send(socket, bytes, static_cast<int>(size), 0);
    if (sent != SOCKET_ERROR) {
        deferredPacketSent(0, static_cast<unsigned>(sent), destination, buffer, tag);
        return;
    }
    if (const int error = WSAGetLastError(); error != WSAEWOULDBLOCK) {
        deferredPacketSent(static_cast<unsigned>(error), 0, destination, buffer, tag);
        return;
    }

    auto* const request = new SendRequest(IntrusivePtr(this), destination, buffer, tag);
    WSABUF record{size, const_cast<char*>(bytes)};
    OVERLAPPED* const overlapped = request->begin();
    request->issued((to ? WSASendTo(socket, &record, 1, nullptr, 0, peer, length, overlapped, nullptr)
                        : WSASend(socket, &record, 1, nullptr, 0, overlapped, nullptr)) == 0);
}

void DatagramSocketImpl::deferredPacketReceived(unsigned error, unsigned bytes, const qel::SockAddr& source,
                                                const IntrusivePtr<IInputBuffer>& buffer, AsyncTag* tag) {
    const ProgressScope progress{*this};
    if (!progress) return;
    if (error == 0) {
        void* data = nullptr;
        if (const unsigned extent = buffer->inputBufferExtentCore(data); bytes > extent) {
            VANTREL_FATAL(
                g_datagramSocketLog, kImpossibleDatagramSize,
                "DatagramSocketImpl::deferredPacketReceived: WSARecvFrom gave us more bytes (%u) than we "
                "asked for (%u). BUG",
                bytes, extent);
        }
        postToDelegate(
            [buffer, bytes, from = addressFromSockAddr(source), tag](IDatagramSocketDelegate& delegate) {
                delegate.packetReceived(buffer, bytes, from, tag);
            });
    } else if (error == WSAEWOULDBLOCK) {
        park(parkedReceives_, new ParkedReceive{buffer, tag});
        return;
    } else {
        AUF_LOG(g_datagramSocketLog, auf::LL_Debug4, "packetReceived: WSARecvFrom status %u", error);
        postToDelegate([tag](IDatagramSocketDelegate& delegate) { delegate.error(tag); });
        park(parkedReceives_, new ParkedReceive{buffer, tag});
        // Re-issuing it now could fail at once again, and again: it waits for a receive that the system took.
        if (IocpRequest::completingAtOnce()) return;
    }
    issueParkedReceive();
}

void DatagramSocketImpl::deferredPacketSent(unsigned error, unsigned bytes,
                                            const IntrusivePtr<Address>& destination,
                                            const IntrusivePtr<IOutputBuffer>& buffer, AsyncTag* tag) {
    const ProgressScope progress{*this};
    if (!progress) return;
    if (error == 0) {
        const void* data = nullptr;
        if (const unsigned size = buffer->outputBufferExtentCore(data); bytes != size) {
            VANTREL_FATAL(
                g_datagramSocketLog, kImpossibleDatagramSize,
                "DatagramSocketImpl::deferredPacketSent: Strange, asked for %u bytes to be WSASend%s, but "
                "it says it sent %d bytes",
                size, sendVariant(destination), static_cast<int>(bytes));
        }
        postToDelegate([buffer, bytes, tag](IDatagramSocketDelegate& delegate) {
            delegate.packetSent(buffer, bytes, tag);
        });
    } else if (error == WSAEWOULDBLOCK) {
        park(parkedSends_, new ParkedSend{destination, buffer, tag});
        return;
    } else {
        AUF_LOG(g_datagramSocketLog, auf::LL_Debug4, "deferredPacketSent: WSASend%s status %u",
                sendVariant(destination), error);
        postToDelegate([tag](IDatagramSocketDelegate& delegate) { delegate.error(tag); });
    }
    issueParkedSend();
}

void DatagramSocketImpl::issueParkedReceive() {
    auto* const parked = static_cast<ParkedReceive*>(parkedReceives_.dequeue(nullptr));
    if (!parked) return;
    const ParkedReceive receive = std::move(*parked);
    delete parked;
    issueReceive(receive.buffer, receive.tag);
}

void DatagramSocketImpl::issueParkedSend() {
    auto* const parked = static_cast<ParkedSend*>(parkedSends_.dequeue(nullptr));
    if (!parked) return;
    const ParkedSend send = std::move(*parked);
    delete parked;
    sendNextPacket(send.destination, send.buffer, send.tag);
}

void DatagramSocketImpl::park(auf::LockfreeQueue& queue, void* entry) {
    if (!queue.enqueue(entry)) {
        VANTREL_FATAL(g_datagramSocketLog, kUnspecified,
                      "Lockfree space depletion in BufferQueue::enqueueDesc(). Terminating");
    }
}

void DatagramSocketImpl::releaseParked() {
    while (auto* const receive = static_cast<ParkedReceive*>(parkedReceives_.dequeue(nullptr))) {
        delete receive;
    }
    while (auto* const send = static_cast<ParkedSend*>(parkedSends_.dequeue(nullptr))) {
        delete send;
    }
}

template <typename Call>
void DatagramSocketImpl::postToDelegate(Call call) {
    auf::post(transport(), [self = IntrusivePtr(this), call = std::move(call)] {
        if (const ProgressScope progress{*self}) call(*self->delegate_);
    });
}

// Closing the socket sends the receives and sends still pending back through the completion port, where
// they find the socket ended and only release their buffers and their reference to it.
void DatagramSocketImpl::onTerminalStateReached() {
    delegate_.reset();
    socket_.reset();
    factory_.reset();
    releaseParked();
}

IntrusivePtr<DatagramSocket> makeDatagramSocket(const IntrusivePtr<DatagramSocketImpl>& impl) {
    return auf::makeIntrusive<DatagramSocket>(impl);
}

}  // namespace internal

void IDatagramSocketDelegate::boundCore(const IntrusivePtr<DatagramSocket>& socket, AsyncTag* /*tag*/) {
    if (socket) socket->clearDelegate();
}

DatagramSocket::DatagramSocket(const IntrusivePtr<internal::DatagramSocketImpl>& impl) : impl_(impl) {}

DatagramSocket::~DatagramSocket() { clearDelegate(); }

void DatagramSocket::addInputBuffer(const IntrusivePtr<IInputBuffer>& buffer, AsyncTag* tag) {
    impl_->addInputBuffer(buffer, tag);
}

void DatagramSocket::clearDelegate() { impl_->clearDelegate(); }

void DatagramSocket::connectAsync(const IntrusivePtr<Address>& address, AsyncTag* tag) {
    impl_->connectAsync(address, tag);
}

IntrusivePtr<Address> DatagramSocket::localAddress() const { return impl_->localAddress(); }

IntrusivePtr<DatagramSocketOptions> DatagramSocket::options() const { return impl_->options(); }

bool DatagramSocket::setOptions(const IntrusivePtr<DatagramSocketOptions>& options) {
    return impl_->setOptions(options);
}

void DatagramSocket::sendtoAsync(const IntrusivePtr<Address>& destination,
                                 const IntrusivePtr<IOutputBuffer>& buffer, AsyncTag* tag) {
    impl_->sendtoAsync(destination, buffer, tag);
}

}  // namespace vtnet
