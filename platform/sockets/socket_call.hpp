// What the socket wrappers share: the system's view of our types, and the status of a system error.
#pragma once

#include <winsock2.h>

#include <ws2tcpip.h>

#include <type_traits>

#include "qel/socket.hpp"

namespace qel::internal {

static_assert(std::is_same_v<Socket, SOCKET>);
static_assert(kInvalidSocket == INVALID_SOCKET);
static_assert(sizeof(SockAddr) == sizeof(SOCKADDR_STORAGE) && alignof(SockAddr) == alignof(SOCKADDR_STORAGE));

inline sockaddr* systemAddress(SockAddr& address) { return reinterpret_cast<sockaddr*>(address.bytes); }
inline const sockaddr* systemAddress(const SockAddr& address) {
    return reinterpret_cast<const sockaddr*>(address.bytes);
}

// The status that a failed call reports for the error.
constexpr SocketStatus socketStatus(int error) {
    switch (error) {
    case WSAEADDRINUSE: return kSocketAddressInUse;
    case WSAECONNRESET:
    case WSAECONNABORTED: return kSocketReset;
    case WSAEWOULDBLOCK: return kSocketWouldBlock;
    default: return kSocketFailure;
    }
}

// FIONBIO with 1. Returns 0, or the system's error.
int makeNonBlocking(Socket socket);

}  // namespace qel::internal
