#include "net/socket/ssl_wrap.hpp"

#include <algorithm>
#include <cstring>

#include "auf/call.hpp"
#include "net/address/address_for_log.hpp"
#include "net/socket/log.hpp"
#include "net/socket/strand_of.hpp"
#include "net/socket/stream_socket.hpp"
#include "qel/pii.hpp"
#include "vtnet/address.hpp"

namespace vtnet::internal {

using auf::AsyncTag;
using auf::IntrusivePtr;

namespace {

// What the owner hears when the upgrade fails.
constexpr int kSessionNotCreated = 0;
constexpr int kHandshakeFailed = 4;
constexpr int kNegotiationFailed = 9;

// The outcome of an overlapped call as the session reads it.
int readResultOf(unsigned error, unsigned bytes) {
    if (error == 0) return static_cast<int>(bytes);
    return error == WSAEWOULDBLOCK ? VTNET_TLS_RETRY_READ : VTNET_TLS_ERROR;
}

int writeResultOf(unsigned error, unsigned bytes) {
    if (error == 0 && bytes != 0) return static_cast<int>(bytes);
    return error == WSAEWOULDBLOCK ? VTNET_TLS_RETRY_WRITE : VTNET_TLS_ERROR;
}

}  // namespace

SslWrap::SslWrap(const char* certificateName, StreamSocketImpl& socket, AsyncTag* tag)
    : transport_(strandOf(socket.ownerTransport())),
      certificateName_(certificateName ? certificateName : ""),
      socket_(&socket),
      tag_(tag) {
    const IntrusivePtr<Address> peer = socket.peerAddress();
    const IntrusivePtr<StreamSocketOptions> options = socket.options();
    session_ = tlsCreate(false, this, options->tlsVersion(), certificateName,
                         peer ? peer->portSpecification().port() : 0);
    if (session_) tlsSetVerifyPeer(session_, options->tlsCertificateVerification());
}

void SslWrap::start(StreamSocketImpl& socket) {
    if (session_) {
        post<&SslWrap::doTLSConnect>();
        return;
    }
    AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Warning, "SslWrap(): unable to allocate SSL object");
    handshake_ = Handshake::kFailed;
    socket.tlsFailed(tag_, kSessionNotCreated);
}

SslWrap::~SslWrap() {
    AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace, "dtor");
    tlsDestroy(session_);
}

template <void (SslWrap::*Step)(StreamSocketImpl&)>
void SslWrap::post() {
    auf::post(transport_, [self = IntrusivePtr(this)] {
        if (const IntrusivePtr<StreamSocketImpl> socket = self->socket_.lock()) {
            socket->whileRunning([&] { ((*self).*Step)(*socket); });
        }
    });
}

void SslWrap::postReadStep() { post<&SslWrap::readStep>(); }

void SslWrap::postWriteStep() { post<&SslWrap::writeStep>(); }

void SslWrap::resume() {
    const IntrusivePtr<StreamSocketImpl> socket = socket_.lock();
    if (!socket) return;
    socket->whileRunning([&] {
        if (handshake_ == Handshake::kRunning) doTLSConnect(*socket);
        std::uint32_t waiting = 0;
        if (readStepFlag_.compare_exchange_strong(waiting, 1)) readStep(*socket);
        waiting = 0;
        if (writeStepFlag_.compare_exchange_strong(waiting, 1)) writeStep(*socket);
    });
}

void SslWrap::doTLSConnect(StreamSocketImpl& socket) {
    if (handshake_ != Handshake::kRunning) return;
    const int result = tlsConnect(session_);
    if (result == VTNET_TLS_OK) {
        handshake_ = Handshake::kEstablished;
        socket.tlsEstablished(tag_);
        return;
    }
    if (result == VTNET_TLS_RETRY_READ || result == VTNET_TLS_RETRY_WRITE) {
        AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace,
                       "doTLSConnect(): triggering async op for socket to become ready");
        // A retry with no call in flight (the pipe took part of the output) has nothing to resume it.
        if (readState_.load(std::memory_order_acquire) == CallState::kIdle &&
            writeState_.load(std::memory_order_acquire) == CallState::kIdle) {
            post<&SslWrap::doTLSConnect>();
        }
        return;
    }
    handshake_ = Handshake::kFailed;
    const IntrusivePtr<Address> peer = socket.peerAddress();
    AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Debug4,
                   "doTLSConnect(): unable to establish TLS handshake with remote %s (using cert. name '%s')",
                   peer ? addressForLog(peer).c_str() : "<unknown>",
                   qel::PiiOmittedString(certificateName_.c_str()));
    socket.tlsFailed(tag_, result == VTNET_TLS_NEGOTIATION_FAILED ? kNegotiationFailed : kHandshakeFailed);
}

void SslWrap::readStep(StreamSocketImpl& socket) {
    const WSABUF& chunk = socket.receiveChunk();
    const int result = tlsRead(session_, chunk.buf, chunk.len);
    if (result >= 0) {
        socket.packetReceived(0, static_cast<unsigned>(result));
    } else if (result != VTNET_TLS_RETRY_READ) {
        socket.packetReceived(WSAEINVAL, 0);
    } else if (readState_.load(std::memory_order_acquire) == CallState::kIdle) {
        postReadStep();  // Nothing is in flight to resume us: the session wants another try.
    } else {
        readStepFlag_.store(0, std::memory_order_release);
    }
}

void SslWrap::writeStep(StreamSocketImpl& socket) {
    const WSABUF& chunk = socket.sendChunk();
    const int result = tlsWrite(session_, chunk.buf, chunk.len);
    if (result >= 0) {
        socket.packetSent(0, static_cast<unsigned>(result));
    } else if (result != VTNET_TLS_RETRY_WRITE) {
        socket.packetSent(WSAEINVAL, 0);
    } else if (writeState_.load(std::memory_order_acquire) == CallState::kIdle) {
        postWriteStep();  // The pipe took part of a record: the rest goes now.
    } else {
        writeStepFlag_.store(0, std::memory_order_release);
    }
}

SOCKET SslWrap::liveSocket() const {
    const IntrusivePtr<StreamSocketImpl> socket = socket_.lock();
    return socket ? socket->systemSocket() : INVALID_SOCKET;
}

int SslWrap::read(TlsSession* /*session*/, void* buffer, unsigned size) {
    const SOCKET socket = liveSocket();
    if (socket == INVALID_SOCKET) {
        AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Debug4, "SslWrap::ITlsIO_read: Socket reset");
        return VTNET_TLS_ERROR;
    }
    switch (readState_.load(std::memory_order_acquire)) {
    case CallState::kPending:
        AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace, "recv(%p, %u) -> VTNET_TLS_RETRY_READ", buffer,
                       size);
        return VTNET_TLS_RETRY_READ;
    case CallState::kFinished: {
        int result = readResult_;
        if (result > 0) {
            // The session may ask for less than the call brought; the rest waits for its next read.
            const unsigned taken = std::min(size, static_cast<unsigned>(result) - readOffset_);
            std::memcpy(buffer, readBuffer_.data() + readOffset_, taken);
            readOffset_ += taken;
            result = static_cast<int>(taken);
            if (readOffset_ < static_cast<unsigned>(readResult_)) return result;
        }
        readState_.store(CallState::kIdle, std::memory_order_relaxed);
        AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace, "recv(%p, %u) -> %d", buffer, size, result);
        return result;
    }
    case CallState::kIdle: break;
    }

    const int received = ::recv(socket, static_cast<char*>(buffer), static_cast<int>(size), 0);
    if (received > 0) {
        AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace, "recv(%p, %u) -> %d", buffer, size, received);
        return received;
    }
    if (received == 0) {
        AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace, "recv(%p, %u) -> 0, connection closed", buffer,
                       size);
        return 0;
    }
    const int error = WSAGetLastError();
    AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace, "recv(%p, %u) -> VTNET_TLS_RETRY_READ", buffer, size);
    readState_.store(CallState::kPending, std::memory_order_relaxed);
    if (error != WSAEWOULDBLOCK) {
        packetReceived(static_cast<unsigned>(error), 0);
        return VTNET_TLS_RETRY_READ;
    }
    if (readBuffer_.size() < size) readBuffer_.resize(size);
    WSABUF chunk{size, readBuffer_.data()};
    DWORD flags = 0;
    readRequest_.issued(WSARecv(socket, &chunk, 1, nullptr, &flags, readRequest_.begin(), nullptr) == 0);
    return VTNET_TLS_RETRY_READ;
}

int SslWrap::write(TlsSession* /*session*/, const void* data, unsigned size) {
    const SOCKET socket = liveSocket();
    if (socket == INVALID_SOCKET) {
        AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Debug4, "SslWrap::ITlsIO_write: Socket reset");
        return VTNET_TLS_ERROR;
    }
    switch (writeState_.load(std::memory_order_acquire)) {
    case CallState::kPending:
        AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace, "send(%p, %u) -> VTNET_TLS_RETRY_WRITE", data,
                       size);
        return VTNET_TLS_RETRY_WRITE;
    case CallState::kFinished:
        writeState_.store(CallState::kIdle, std::memory_order_relaxed);
        AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace, "send(%p, %u) -> %d", data, size, writeResult_);
        return writeResult_;
    case CallState::kIdle: break;
    }

    const int sent = ::send(socket, static_cast<const char*>(data), static_cast<int>(size), 0);
    if (sent > 0) {
        AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace, "send(%p, %u) -> %d", data, size, sent);
        return sent;
    }
    if (sent == 0) {
        AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace, "send(%p, %u) -> VTNET_TLS_ERROR connection closed",
                       data, size);
        return VTNET_TLS_ERROR;
    }
    const int error = WSAGetLastError();
    AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace, "send(%p, %u) -> VTNET_TLS_RETRY_WRITE", data, size);
    writeState_.store(CallState::kPending, std::memory_order_relaxed);
    if (error != WSAEWOULDBLOCK) {
        packetSent(static_cast<unsigned>(error), 0);
        return VTNET_TLS_RETRY_WRITE;
    }
    writeBuffer_.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    WSABUF chunk{size, writeBuffer_.data()};
    writeRequest_.issued(WSASend(socket, &chunk, 1, nullptr, 0, writeRequest_.begin(), nullptr) == 0);
    return VTNET_TLS_RETRY_WRITE;
}

void SslWrap::packetReceived(unsigned error, unsigned bytes) {
    AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace, "packetReceived(%u, %u)", error, bytes);
    readResult_ = readResultOf(error, bytes);
    readOffset_ = 0;
    readState_.store(CallState::kFinished, std::memory_order_release);
    // Once the socket is gone the completion only lets go of the wrapper.
    if (socket_.lock()) auf::post(transport_, [self = IntrusivePtr(this)] { self->resume(); });
}

void SslWrap::packetSent(unsigned error, unsigned bytes) {
    AUF_LOG_OBJECT(g_sslWrapLog, this, auf::LL_Trace, "packetSent(%u, %u)", error, bytes);
    writeResult_ = writeResultOf(error, bytes);
    writeState_.store(CallState::kFinished, std::memory_order_release);
    if (socket_.lock()) auf::post(transport_, [self = IntrusivePtr(this)] { self->resume(); });
}

}  // namespace vtnet::internal
