#include "qel/socket.hpp"

#include <winsock2.h>

#include <mswsock.h>
#include <ws2tcpip.h>

#include "platform/core/log.hpp"
#include "platform/sockets/socket_call.hpp"

namespace qel {

bool priv::g_reuseAddr = false;

namespace {

constexpr int kShutdownSend = SD_SEND;

// Reuse of the address and port-unreachable reports are wishes: only the non-blocking mode, which the
// caller relies on, fails the creation.
Socket prepare(Socket socket, int type, bool nonBlocking) {
    if (priv::g_reuseAddr) priv::setReuseAddr(socket);
    if (type == SOCK_DGRAM) priv::setIgnoreUnreachable(socket);
    if (!nonBlocking) return socket;
    if (const int error = internal::makeNonBlocking(socket)) {
        socketClose(socket);
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketCreate(): failed ioctlsocket(): %d (%s)\n", error,
                priv::systemErrorText(error));
    }
    return socket;
}

bool getAddress(decltype(&getsockname) query, Socket socket, SockAddr& address) {
    int length = sizeof address;
    return query(socket, internal::systemAddress(address), &length) == 0;
}

}  // namespace

int internal::makeNonBlocking(Socket socket) {
    u_long nonBlocking = 1;
    return ioctlsocket(socket, static_cast<long>(FIONBIO), &nonBlocking) == 0 ? 0 : WSAGetLastError();
}

bool priv::setReuseAddr(Socket socket) {
    const int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) == 0) {
        return true;
    }
    const int error = WSAGetLastError();
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::priv::setReuseAddr(): failed setsockopt(): %d (%s)\n", error,
            systemErrorText(error));
    return false;
}

bool priv::setIgnoreUnreachable(Socket socket) {
    BOOL report = FALSE;
    DWORD returned = 0;
    if (WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
                 nullptr) == 0) {
        return true;
    }
    const int error = WSAGetLastError();
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::priv::setIgnoreUnreachable(): failed ioctlsocket(): %d (%s)\n",
            error, systemErrorText(error));
    return false;
}

Socket socketCreate(int family, int type, int protocol, bool nonBlocking) {
    const Socket created = ::socket(family, type, protocol);
    if (created == kInvalidSocket) {
        const int error = WSAGetLastError();
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketCreate(): failure socket(): %d (%s)\n", error,
                priv::systemErrorText(error));
        return kInvalidSocket;
    }
    return prepare(created, type, nonBlocking);
}

Socket socketCreate(SocketAddressFamily family, SocketType type, bool nonBlocking) {
    const int systemFamily = family == kSocketFamilyIPv4 ? AF_INET : AF_INET6;
    const int systemType = type == kSocketStream ? SOCK_STREAM : SOCK_DGRAM;
    const Socket created = ::socket(systemFamily, systemType, 0);
    if (created == kInvalidSocket) {
        const int error = WSAGetLastError();
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketCreate(): failed socket(): %d (%s)\n", error,
                priv::systemErrorText(error));
        return kInvalidSocket;
    }
    return prepare(created, systemType, nonBlocking);
}

void socketClose(Socket& socket) {
    if (socket == kInvalidSocket) return;
    if (closesocket(socket) != 0) {
        const int error = WSAGetLastError();
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketClose(): socket %u, closesocket(): %d (%s)\n", socket,
                error, priv::systemErrorText(error));
    }
    socket = kInvalidSocket;
}

SocketStatus socketShutdown(Socket socket) {
    if (shutdown(socket, kShutdownSend) == 0) return kSocketSuccess;
    const int error = WSAGetLastError();
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketShutdown(): socket %u, shutdown(): %d (%s)\n", socket,
            error, priv::systemErrorText(error));
    return kSocketFailure;
}

SocketStatus socketBind(Socket socket, const SockAddr& address) {
    if (sockAddrFamily(address) == kSocketFamilyIPv6) {
        const int v6Only = 0;
        if (setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6Only),
                       sizeof v6Only) != 0) {
            const int error = WSAGetLastError();
            AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketBind(): failed setsockopt(IPV6_V6ONLY): %d (%s)\n",
                    error, priv::systemErrorText(error));
        }
    }
    if (bind(socket, internal::systemAddress(address), sockAddrLength(address)) == 0) return kSocketSuccess;
    const int error = WSAGetLastError();
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketBind(): failed bind(): %d (%s)\n", error,
            priv::systemErrorText(error));
    return error == WSAEADDRINUSE ? kSocketAddressInUse : kSocketFailure;
}

SocketStatus socketListen(Socket socket, int backlog) {
    if (listen(socket, backlog) == 0) return kSocketSuccess;
    const int error = WSAGetLastError();
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketListen(): failed listen(): %d (%s)\n", error,
            priv::systemErrorText(error));
    return kSocketFailure;
}

Socket socketAccept(Socket socket, SockAddr& peer, bool nonBlocking) {
    int length = sizeof peer;
    Socket accepted = accept(socket, internal::systemAddress(peer), &length);
    if (accepted == kInvalidSocket) {
        const int error = WSAGetLastError();
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketAccept(): failed accept(): %d (%s)\n", error,
                priv::systemErrorText(error));
        return kInvalidSocket;
    }
    if (nonBlocking) {
        if (const int error = internal::makeNonBlocking(accepted)) {
            socketClose(accepted);
            AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketAccept(): failed ioctlsocket(): %d (%s)\n", error,
                    priv::systemErrorText(error));
        }
    }
    return accepted;
}

SocketStatus socketConnect(Socket socket, const SockAddr& address) {
    const int length = sockAddrLength(address);
    if (connect(socket, internal::systemAddress(address), length) == 0) return kSocketSuccess;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return kSocketWouldBlock;
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketConnect(): unable to connect socket '%u': status %d (%s)\n",
            socket, error, priv::systemErrorText(error));
    return kSocketFailure;
}

SocketStatus socketError(Socket socket) {
    int pending = 0;
    int length = sizeof pending;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) == 0) {
        return pending == 0 ? kSocketSuccess : kSocketFailure;
    }
    const int error = WSAGetLastError();
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socket: Bad socket %u? getsockopt(): %d (%s)\n", socket, error,
            priv::systemErrorText(error));
    return internal::socketStatus(error) == kSocketReset ? kSocketReset : kSocketFailure;
}

bool socketLocalAddress(const Socket& socket, SockAddr& address) {
    if (getAddress(getsockname, socket, address)) return true;
    const int error = WSAGetLastError();
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketLocalAddress(): socket %u, getsockname(): %d (%s)\n",
            socket, error, priv::systemErrorText(error));
    return false;
}

bool socketPeerAddress(const Socket& socket, SockAddr& address) {
    if (getAddress(getpeername, socket, address)) return true;
    const int error = WSAGetLastError();
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketPeerAddress(): socket %u, getpeername(): %d (%s)\n", socket,
            error, priv::systemErrorText(error));
    return false;
}

}  // namespace qel
