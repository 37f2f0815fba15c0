// Synchronous sockets: creation, binding, connecting, options, addresses and plain sends and receives.
//
//     qel::Socket s = qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketDatagram, true);
//     if (s == qel::kInvalidSocket) return false;
//     const qel::SockAddr any = qel::sockAddrAny(qel::kSocketFamilyIPv4, 0);
//     if (qel::socketBind(s, any) != qel::kSocketSuccess) ...
//     qel::socketClose(s);
//
// Every operation is stateless and any thread may call it. A failure is reported as a SocketStatus, and the
// system's error and its text are logged at level 20 (auf::LL_Debug4). The system's error is read on the
// calling thread right after the call that failed. Winsock is started and stopped by qel::init and
// qel::stop. Whoever creates or accepts a socket closes it with socketClose.
#pragma once

#include <cstdint>
#include <string>

#include "qel/api.hpp"

namespace qel {

// What the operations report. Those that return a byte count return the status negated when they fail
// (-kSocketReset, -kSocketWouldBlock or -kSocketFailure).
enum SocketStatus : int {
    kSocketSuccess = 0,
    kSocketAddressInUse = 1,  // WSAEADDRINUSE
    kSocketReset = 2,         // the connection was reset or aborted
    kSocketWouldBlock = 3,    // also a connect that is in progress
    kSocketFailure = 100,     // anything else
};

enum SocketAddressFamily : int {
    kSocketFamilyUnspecified = 0,
    kSocketFamilyIPv4 = 1,  // AF_INET
    kSocketFamilyIPv6 = 2,  // AF_INET6
};

// Any value other than kSocketStream is taken as a datagram socket.
enum SocketType : int {
    kSocketStream = 0,    // TCP
    kSocketDatagram = 1,  // UDP
};

// The system's SOCKET: as wide as a pointer.
using Socket = std::uintptr_t;

// INVALID_SOCKET: all bits set, so 0xFFFFFFFF on x86.
inline constexpr Socket kInvalidSocket = ~Socket{0};

// Room for any socket address, in the system's layout (SOCKADDR_STORAGE): family 2 is a sockaddr_in,
// family 23 a sockaddr_in6. Ports inside are in network order. Zeroed, it has no family.
struct alignas(8) SockAddr {
    unsigned char bytes[128] = {};
};
static_assert(sizeof(SockAddr) == 128);

// The options of socketSetOption and socketOption. Each value is 4 bytes in the system's call.
enum SockoptKey : int {
    kSockoptBroadcast = 1,       // SO_BROADCAST, a bool
    kSockoptHopLimit = 2,        // IP_TTL; IPV6_UNICAST_HOPS where the socket has no IPv4 level
    kSockoptKeepAlive = 4,       // SO_KEEPALIVE, a bool
    kSockoptLinger = 8,          // SO_LINGER, as SockoptValue::linger
    kSockoptNoDelay = 16,        // TCP_NODELAY, a bool
    kSockoptReceiveBuffer = 64,  // SO_RCVBUF
    kSockoptReuseAddress = 128,  // SO_REUSEADDR, a bool
    kSockoptSendBuffer = 256,    // SO_SNDBUF
    kSockoptReusePort = 4096,    // also SO_REUSEADDR: the system has no other
};

// An option's value: `number` for counts and sizes, `flag` for switches, `linger` for kSockoptLinger. A
// switch is written from `flag`; read back, it fills `number` with 0 or 1, so either member may be read.
union SockoptValue {
    struct Linger {
        bool enabled;
        int seconds;  // cut to 16 bits when written
    };

    int number;
    bool flag;
    Linger linger;
};
static_assert(sizeof(SockoptValue) == 8);

// Creation and life.

// socket() with the system's family, type and protocol. Every new socket gets SO_REUSEADDR when
// priv::g_reuseAddr is set, and a datagram socket (type SOCK_DGRAM) is kept from reporting ICMP
// port-unreachable as a receive error; neither failing fails the creation. nonBlocking switches the
// socket to non-blocking mode, and if that fails the socket is closed. kInvalidSocket on failure.
VANTREL_API Socket socketCreate(int family, int type, int protocol, bool nonBlocking);

// The same for an IPv4 socket (kSocketFamilyIPv4) or else an IPv6 one, of protocol 0.
VANTREL_API Socket socketCreate(SocketAddressFamily family, SocketType type, bool nonBlocking);

// Closes the socket and sets the variable to kInvalidSocket.
VANTREL_API void socketClose(Socket& socket);

// Ends the sending direction. kSocketSuccess or kSocketFailure.
VANTREL_API SocketStatus socketShutdown(Socket socket);

// Binds to the address, of either family. Before an IPv6 bind the socket is made dual-stack, so that it
// also serves IPv4; a failure of that is logged and the bind goes on. kSocketSuccess, kSocketAddressInUse,
// or kSocketFailure.
VANTREL_API SocketStatus socketBind(Socket socket, const SockAddr& address);

// kSocketSuccess or kSocketFailure.
VANTREL_API SocketStatus socketListen(Socket socket, int backlog);

// Accepts a connection and stores its peer's address. With nonBlocking the new socket is switched to
// non-blocking mode, and closed if that fails. The caller owns the new socket; kInvalidSocket on failure.
VANTREL_API Socket socketAccept(Socket socket, SockAddr& peer, bool nonBlocking);

// kSocketSuccess when connected, kSocketWouldBlock while a non-blocking connect is in progress, else
// kSocketFailure.
VANTREL_API SocketStatus socketConnect(Socket socket, const SockAddr& address);

// The socket's pending error: kSocketSuccess when there is none, kSocketFailure for any. When it cannot
// even be read, kSocketReset for a reset or aborted connection, else kSocketFailure.
VANTREL_API SocketStatus socketError(Socket socket);

// The address that the socket is bound to, or its peer's. False on failure.
VANTREL_API bool socketLocalAddress(const Socket& socket, SockAddr& address);
VANTREL_API bool socketPeerAddress(const Socket& socket, SockAddr& address);

// Writes or reads one option (see SockoptKey). False for a key that is not there, or on failure.
VANTREL_API bool socketSetOption(Socket socket, SockoptKey key, const SockoptValue& value);
VANTREL_API bool socketOption(Socket socket, SockoptKey key, SockoptValue& value);

// Data. Each returns the bytes moved (a receive gives 0 when the peer has closed in order), or the negated
// status: -kSocketWouldBlock, -kSocketReset or -kSocketFailure.

// Receives at most 2048 bytes per call, whatever the size of the buffer.
VANTREL_API int socketRecv(Socket socket, void* buffer, unsigned size);

// Receives one datagram into the whole buffer and stores its sender.
VANTREL_API int socketRecvFrom(Socket socket, void* buffer, unsigned size, SockAddr& from);

// A stream socket may take fewer bytes than `length`. socketSendTo sends one datagram to `to`.
VANTREL_API int socketSend(Socket socket, const void* data, unsigned length);
VANTREL_API int socketSendTo(Socket socket, const void* data, unsigned length, const SockAddr& to);

// Port ranges.

// Binds to the address with a port of [portMin, portMax], starting at a random one and then trying each
// in turn, wrapping at the end. Returns the port, or the negated status of the last bind:
// -kSocketAddressInUse when every port was taken. portMin equal to portMax binds to that port only; portMin
// above portMax, or a port outside 0 to 65535, gives -kSocketFailure without binding.
VANTREL_API int socketBindPortRange(Socket socket, const SockAddr& address, int portMin, int portMax);

// Addresses. Only the text conversions call the system.

// The wildcard address, or 127.0.0.1 and ::1, with the port. All zero for another family.
VANTREL_API SockAddr sockAddrAny(SocketAddressFamily family, int port);
VANTREL_API SockAddr sockAddrLoopback(SocketAddressFamily family, int port);

// kSocketFamilyIPv4, kSocketFamilyIPv6, or kSocketFamilyUnspecified for anything else.
VANTREL_API SocketAddressFamily sockAddrFamily(const SockAddr& address);

// Changes nothing for a family other than IPv4 or IPv6.
VANTREL_API void sockAddrSetFamily(SockAddr& address, SocketAddressFamily family);

// The size of the system's address record of the family: 16, 28, or 0.
VANTREL_API int sockAddrLength(const SockAddr& address);

// The port in host order; 0 without a family.
VANTREL_API int sockAddrPort(const SockAddr& address);

// Stores the port, or 0 for a negative one. Changes nothing without a family.
VANTREL_API void sockAddrSetPort(SockAddr& address, int port);

// The 4 or 16 bytes of the address, inside `address`; null without a family.
VANTREL_API const void* sockAddrHost(const SockAddr& address);

// Copies 4 or 16 bytes, as the family already set asks. Changes nothing without a family.
VANTREL_API void sockAddrSetAddress(SockAddr& address, const unsigned char* bytes);

// Whether it is IPv4, or IPv6 holding an IPv4-mapped address (::ffff:a.b.c.d).
VANTREL_API bool sockAddrIsV4(const SockAddr& address);

// The IPv4 address in host order. For IPv6, mapped or not, the last 4 bytes; 0 without a family.
VANTREL_API unsigned sockAddrV4Address(const SockAddr& address);

// Parses UTF-8 text of at most 128 characters as IPv4, else as IPv6, in any form that the system accepts,
// and sets the port. False, leaving `address` alone, for text that is no address.
VANTREL_API bool sockAddrFromPresentationString(SockAddr& address, const std::string& text, int port);

// The address alone, without its port, in the system's form. False without a family or on failure.
VANTREL_API bool sockAddrPresentationString(const SockAddr& address, std::string& text);

// Parses UTF-8 text into the 4 or 16 bytes of an address of the family. False for another family, or for
// text that is no address.
VANTREL_API bool ipFromPresentationString(SocketAddressFamily family, unsigned char* bytes, const char* text);

// Writes the text of 4 or 16 address bytes of the family into the buffer of `size` bytes, terminated. False
// for another family, or when the text does not fit.
VANTREL_API bool ipPresentationString(SocketAddressFamily family, const unsigned char* bytes, char* buffer,
                                      unsigned size);

namespace priv {

// Read by socketCreate: when set, every socket it creates gets SO_REUSEADDR. False by default.
extern VANTREL_API bool g_reuseAddr;

// The steps of socketCreate. Each logs its failure and returns false.
VANTREL_API bool setReuseAddr(Socket socket);
VANTREL_API bool setIgnoreUnreachable(Socket socket);

// A flow of the system's quality-of-service service, or 0 for none.
using QosHandle = void*;

// Adds the socket to a new flow towards the destination (null for the socket's peer), whose traffic type
// the requested DSCP selects: 56 and above voice, 40 to 55 audio and video, 8 to 39 background, below 8
// best effort. The DSCP of that type is written back (56, 40, 8 or 0). The caller keeps the handle with
// the socket and releases it with clearWindowsQwaveQOSSocketProperty; 0 when the service is missing or
// refuses, which is logged.
VANTREL_API QosHandle setWindowsQwaveQOSSocketProperty(Socket socket, const SockAddr* destination,
                                                       unsigned& dscp);

// Closes the flow, unless the handle is 0.
VANTREL_API void clearWindowsQwaveQOSSocketProperty(QosHandle handle);

// The system's message for a Windows or Winsock error code, in UTF-8, at most 1024 bytes, without its
// first line break. Empty when the system has none.
VANTREL_API std::string systemErrorText(int error);

}  // namespace priv
}  // namespace qel
