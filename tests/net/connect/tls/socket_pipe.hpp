// A TLS session's byte pipe over a non-blocking Winsock socket, so that the session meets the pipe's retry
// results, and the loops that drive a session over it.
#pragma once

#include <winsock2.h>

#include <gtest/gtest.h>

#include "vtnet/tls.hpp"

namespace test {

class SocketPipe final : public vtnet::ITlsIO {
public:
    // Connected to 127.0.0.1:port, then non-blocking. The program has started Winsock.
    explicit SocketPipe(int port) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << WSAGetLastError();
        u_long nonBlocking = 1;
        ioctlsocket(socket_, FIONBIO, &nonBlocking);
    }
    ~SocketPipe() override { closesocket(socket_); }
    SocketPipe(const SocketPipe&) = delete;
    SocketPipe& operator=(const SocketPipe&) = delete;

    int read(vtnet::TlsSession* /*session*/, void* buffer, unsigned size) override {
        const int received = recv(socket_, static_cast<char*>(buffer), static_cast<int>(size), 0);
        if (received >= 0) return received;
        return WSAGetLastError() == WSAEWOULDBLOCK ? vtnet::VTNET_TLS_RETRY_READ : vtnet::VTNET_TLS_ERROR;
    }

    int write(vtnet::TlsSession* /*session*/, const void* data, unsigned size) override {
        if (blocked_) return vtnet::VTNET_TLS_RETRY_WRITE;
        const unsigned offered = maxWrite_ != 0 && size > maxWrite_ ? maxWrite_ : size;
        const int sent = send(socket_, static_cast<const char*>(data), static_cast<int>(offered), 0);
        if (sent > 0) return sent;
        return WSAGetLastError() == WSAEWOULDBLOCK ? vtnet::VTNET_TLS_RETRY_WRITE : vtnet::VTNET_TLS_ERROR;
    }

    // From now on a write takes at most `size` bytes (0: no limit), so that the session meets short writes.
    void limitWrites(unsigned size) { maxWrite_ = size; }
    // While blocked, every write asks to be tried again.
    void blockWrites(bool blocked) { blocked_ = blocked; }

    // Waits, within the test's patience, until the socket is ready for what `result` asks: true for a result
    // that asks for nothing.
    bool awaitReady(int result) const {
        if (result != vtnet::VTNET_TLS_RETRY_READ && result != vtnet::VTNET_TLS_RETRY_WRITE) return true;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket_, &set);
        timeval patience = {30, 0};
        const bool reading = result == vtnet::VTNET_TLS_RETRY_READ;
        return select(0, reading ? &set : nullptr, reading ? nullptr : &set, nullptr, &patience) == 1;
    }

    SOCKET socket() const { return socket_; }

private:
    const SOCKET socket_;
    unsigned maxWrite_ = 0;
    bool blocked_ = false;
};

// Drives the handshake until it ends: its result.
inline int handshake(vtnet::TlsSession* session, const SocketPipe& pipe) {
    for (;;) {
        const int result = vtnet::tlsConnect(session);
        if (result != vtnet::VTNET_TLS_RETRY_READ && result != vtnet::VTNET_TLS_RETRY_WRITE) return result;
        if (!pipe.awaitReady(result)) return result;
    }
}

}  // namespace test
