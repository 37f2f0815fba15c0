#include <winsock2.h>

#include <algorithm>
#include <climits>

#include "platform/core/log.hpp"
#include "platform/sockets/socket_call.hpp"
#include "qel/socket.hpp"

namespace qel {
namespace {

// What the select reactor reads at a time from a stream.
constexpr unsigned kMaxRecv = 2048;

int systemLength(unsigned size) { return static_cast<int>(std::min<unsigned>(size, INT_MAX)); }

// The byte count, or the negated status: would block, reset, or any other failure. A socket that would
// block is routine, and not logged.
int result(int transferred, int error) {
    if (transferred >= 0) return transferred;
    const SocketStatus status = internal::socketStatus(error);
    return -(status == kSocketWouldBlock || status == kSocketReset ? status : kSocketFailure);
}

bool worthLogging(int transferred, int error) { return transferred < 0 && error != WSAEWOULDBLOCK; }

}  // namespace

int socketRecv(Socket socket, void* buffer, unsigned size) {
    const int received = recv(socket, static_cast<char*>(buffer), systemLength(std::min(size, kMaxRecv)), 0);
    const int error = received < 0 ? WSAGetLastError() : 0;
    if (worthLogging(received, error)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketRecv(): failed recv(): %d (%s)\n", error,
                priv::systemErrorText(error));
    }
    return result(received, error);
}

int socketRecvFrom(Socket socket, void* buffer, unsigned size, SockAddr& from) {
    int received = 0;
    int error = 0;
    do {
        int length = sizeof from;
        received = recvfrom(socket, static_cast<char*>(buffer), systemLength(size), 0,
                            internal::systemAddress(from), &length);
        error = received < 0 ? WSAGetLastError() : 0;
    } while (error == WSAEINTR);
    if (worthLogging(received, error)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketRecvFrom(): Failed to recvfrom(): %d (%s)\n", error,
                priv::systemErrorText(error));
    }
    return result(received, error);
}

int socketSend(Socket socket, const void* data, unsigned length) {
    const int sent = send(socket, static_cast<const char*>(data), systemLength(length), 0);
    const int error = sent < 0 ? WSAGetLastError() : 0;
    if (worthLogging(sent, error)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketSend(): failed send(): %d (%s)\n", error,
                priv::systemErrorText(error));
    }
    return result(sent, error);
}

int socketSendTo(Socket socket, const void* data, unsigned length, const SockAddr& to) {
    int sent = 0;
    int error = 0;
    do {
        sent = sendto(socket, static_cast<const char*>(data), systemLength(length), 0,
                      internal::systemAddress(to), sockAddrLength(to));
        error = sent < 0 ? WSAGetLastError() : 0;
    } while (error == WSAEINTR);
    if (worthLogging(sent, error)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketSendTo(): failed sendto(): %d (%s)\n", error,
                priv::systemErrorText(error));
    }
    return result(sent, error);
}

}  // namespace qel
