/*
 * Runs the socket functions against real sockets of the system on loopback, without a second
 * thread. Helpers bind to ports the system picks, ask for the address that resulted and build
 * connected pairs from it, while an owning wrapper closes each socket at the end of its scope. The
 * tests follow data through streams and datagrams, read back options, and then provoke failures to
 * check both the returned status and the logged system error. Functions that return a byte count
 * report a failure as a negated status, the others return the status itself.
 */
#include "qel/socket.hpp"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/runtime.hpp"

namespace {

using test::hasLineWith;

// Closes its socket at the end of the scope.
class Owned {
public:
    // An owner may hold kInvalidSocket, by default or after a move, and the destructor passes that
    // to socketClose as well.
    explicit Owned(qel::Socket socket = qel::kInvalidSocket) : socket_(socket) {}
    ~Owned() { qel::socketClose(socket_); }
    // Emptying the source keeps two owners from closing the same socket.
    Owned(Owned&& other) noexcept : socket_(std::exchange(other.socket_, qel::kInvalidSocket)) {}
    // The previous socket moves into the other object and is closed when that one goes. For a
    // temporary on the right-hand side that is the end of the statement.
    Owned& operator=(Owned&& other) noexcept {
        std::swap(socket_, other.socket_);
        return *this;
    }

    qel::Socket get() const { return socket_; }
    qel::Socket& variable() { return socket_; }

private:
    qel::Socket socket_;
};

// The way to learn the port after a bind to port 0. On failure the test is marked as failed and an
// address without a family comes back.
qel::SockAddr localAddress(qel::Socket socket) {
    qel::SockAddr address;
    EXPECT_TRUE(qel::socketLocalAddress(socket, address));
    return address;
}

// Adds the port, which the presentation string leaves out, so that comparisons cover the whole
// endpoint. IPv6 gets no brackets, as in ::1:443, so the result is for comparing and not for
// parsing.
std::string text(const qel::SockAddr& address) {
    std::string result;
    EXPECT_TRUE(qel::sockAddrPresentationString(address, result));
    return result + ":" + std::to_string(qel::sockAddrPort(address));
}

// A socket bound to a port of the system's choice.
Owned bound(const qel::SockAddr& address, qel::SocketType type) {
    Owned socket(qel::socketCreate(qel::sockAddrFamily(address), type, false));
    // ASSERT macros return without a value and cannot be used in a function that returns one, so a
    // failure here is recorded and the helper carries on.
    EXPECT_NE(socket.get(), qel::kInvalidSocket);
    EXPECT_EQ(qel::socketBind(socket.get(), address), qel::kSocketSuccess);
    return socket;
}

// Members are destroyed in reverse order, so the server's end closes first and the listener last.
struct Connection {
    Owned listener;
    Owned client;
    Owned server;
};

// A client connected on loopback, and the server's end of it.
Connection connection(qel::SocketAddressFamily family, bool nonBlockingServer = false) {
    Connection c{bound(qel::sockAddrLoopback(family, 0), qel::kSocketStream),
                 Owned(qel::socketCreate(family, qel::kSocketStream, false)), Owned()};
    // Listening must come before the connect, which would otherwise be refused. The system
    // completes the connect through the backlog, so a blocking client returns before accept is
    // called and one thread is enough.
    EXPECT_EQ(qel::socketListen(c.listener.get(), 1), qel::kSocketSuccess);
    EXPECT_EQ(qel::socketConnect(c.client.get(), localAddress(c.listener.get())), qel::kSocketSuccess);
    qel::SockAddr peer;
    // The flag sets the mode of the accepted socket only; listener and client stay blocking.
    c.server = Owned(qel::socketAccept(c.listener.get(), peer, nonBlockingServer));
    EXPECT_NE(c.server.get(), qel::kInvalidSocket);
    EXPECT_EQ(text(peer), text(localAddress(c.client.get())));
    return c;
}

// Makes a single receive call, which waits if the socket is blocking and nothing has arrived. An
// error and the end of the stream both give an empty string, so tests that must tell them apart
// call socketRecv themselves.
std::string receive(qel::Socket socket, unsigned size = 2048) {
    std::string data(size, '\0');
    const int received = qel::socketRecv(socket, data.data(), size);
    data.resize(received > 0 ? static_cast<std::size_t>(received) : 0);
    return data;
}

// Tells how much could be read without taking it off the socket. If the query fails the result
// stays 0.
unsigned pendingBytes(qel::Socket socket) {
    u_long pending = 0;
    ioctlsocket(socket, static_cast<long>(FIONREAD), &pending);
    return pending;
}

// True once the connect has ended either way, false on a timeout or an error of select. Which way
// it ended is left to socketError.
bool waitForConnectResult(qel::Socket socket) {
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    // Windows reports a successful connect in the write set and a failed one in the exception set,
    // so the socket has to be in both.
    fd_set connected = failed;
    // Only whole seconds are kept: 2,500,000 microseconds would become 2 seconds.
    timeval patience = {static_cast<long>(test::kPatienceUs / 1'000'000), 0};
    // Windows ignores the first argument of select.
    return select(0, nullptr, &connected, &failed, &patience) == 1;
}

class Sockets : public test::RuntimeTest {};

TEST_F(Sockets, ConnectAndStreamOverBothFamilies) {
    for (const qel::SocketAddressFamily family : {qel::kSocketFamilyIPv4, qel::kSocketFamilyIPv6}) {
        SCOPED_TRACE(family);
        Connection c = connection(family);
        qel::SockAddr peer;
        ASSERT_TRUE(qel::socketPeerAddress(c.client.get(), peer));
        EXPECT_EQ(text(peer), text(localAddress(c.listener.get())));

        EXPECT_EQ(qel::socketSend(c.client.get(), "hello", 5), 5);
        EXPECT_EQ(receive(c.server.get()), "hello");
        EXPECT_EQ(qel::socketSend(c.server.get(), "back", 4), 4);
        EXPECT_EQ(receive(c.client.get()), "back");

        // The other direction stays open after the client's end.
        EXPECT_EQ(qel::socketShutdown(c.client.get()), qel::kSocketSuccess);
        // A receive of zero bytes takes a null buffer and returns 0 even if data is waiting. The
        // one-byte read after it is the one that proves the end of the stream.
        EXPECT_EQ(qel::socketRecv(c.server.get(), nullptr, 0), 0);
        char byte = 0;
        EXPECT_EQ(qel::socketRecv(c.server.get(), &byte, 1), 0);
        EXPECT_EQ(qel::socketSend(c.server.get(), "!", 1), 1);
        EXPECT_EQ(receive(c.client.get()), "!");
        EXPECT_EQ(qel::socketError(c.client.get()), qel::kSocketSuccess);
    }
}

TEST_F(Sockets, ServeIPv4OnAnIPv6Socket) {
    // Windows limits a new IPv6 socket to IPv6 unless told otherwise, so the IPv4 client gets
    // through only if that limit was lifted before the bind.
    const Owned listener = bound(qel::sockAddrAny(qel::kSocketFamilyIPv6, 0), qel::kSocketStream);
    ASSERT_EQ(qel::socketListen(listener.get(), 1), qel::kSocketSuccess);
    const Owned client(qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketStream, false));
    // Just the port is of use, since the listener's own address is the wildcard.
    const int port = qel::sockAddrPort(localAddress(listener.get()));
    ASSERT_EQ(qel::socketConnect(client.get(), qel::sockAddrLoopback(qel::kSocketFamilyIPv4, port)),
              qel::kSocketSuccess);

    qel::SockAddr peer;
    const Owned server(qel::socketAccept(listener.get(), peer, false));
    ASSERT_NE(server.get(), qel::kInvalidSocket);
    EXPECT_EQ(qel::sockAddrFamily(peer), qel::kSocketFamilyIPv6);
    EXPECT_TRUE(qel::sockAddrIsV4(peer));
    EXPECT_EQ(qel::sockAddrV4Address(peer), 0x7F000001U);
}

TEST_F(Sockets, ReceiveAtMost2048BytesAtATime) {
    const Connection c = connection(qel::kSocketFamilyIPv4);
    const std::string sent(4096, 'x');
    ASSERT_EQ(qel::socketSend(c.client.get(), sent.data(), 4096), 4096);
    // Waits until everything has arrived. Otherwise a short read could come from the data still
    // being on its way and not from the limit.
    ASSERT_TRUE(test::eventually([&] { return pendingBytes(c.server.get()) == 4096; }));
    // Asks for 65536 bytes and gets 2048, so callers that want more must call again.
    EXPECT_EQ(receive(c.server.get(), 65536).size(), 2048U);
    EXPECT_EQ(receive(c.server.get(), 65536).size(), 2048U);
}

TEST_F(Sockets, ReportWouldBlock) {
    const test::LogCapture log("qel");
    const Connection c = connection(qel::kSocketFamilyIPv4, true);
    char buffer[16];
    // Nothing has been sent, so the non-blocking end has no data to return. This is an ordinary
    // outcome and must not be logged as a failure.
    EXPECT_EQ(qel::socketRecv(c.server.get(), buffer, sizeof buffer), -qel::kSocketWouldBlock);
    EXPECT_THAT(log.texts(), testing::Not(hasLineWith("failed recv()")));
}

TEST_F(Sockets, ExchangeDatagrams) {
    const test::LogCapture log("qel");
    for (const qel::SocketAddressFamily family : {qel::kSocketFamilyIPv4, qel::kSocketFamilyIPv6}) {
        SCOPED_TRACE(family);
        const Owned a = bound(qel::sockAddrLoopback(family, 0), qel::kSocketDatagram);
        const Owned b = bound(qel::sockAddrLoopback(family, 0), qel::kSocketDatagram);
        const qel::SockAddr to = localAddress(b.get());
        ASSERT_EQ(qel::socketSendTo(a.get(), "ping", 4, to), 4);
        // An empty datagram is still a message of its own. It is queued behind "ping" and must be
        // received separately.
        ASSERT_EQ(qel::socketSendTo(a.get(), "", 0, to), 0);

        // The zeros behind the four received bytes end the string for the comparison below.
        char buffer[8] = {};
        qel::SockAddr from;
        EXPECT_EQ(qel::socketRecvFrom(b.get(), buffer, sizeof buffer, from), 4);
        EXPECT_STREQ(buffer, "ping");
        EXPECT_EQ(text(from), text(localAddress(a.get())));
        // For a datagram socket 0 means an empty message and not the end of a stream.
        EXPECT_EQ(qel::socketRecvFrom(b.get(), buffer, sizeof buffer, from), 0);
    }
    // Every datagram socket is kept from reporting port-unreachable as an error.
    EXPECT_THAT(log.texts(), testing::Not(hasLineWith("setIgnoreUnreachable(): failed")));
}

TEST_F(Sockets, RefuseASecondBindToAPortInUse) {
    // The same conflict gives two different statuses: 10048, WSAEADDRINUSE, has one of its own,
    // while 10013, WSAEACCES, falls under the general failure.
    const struct {
        bool reuse;
        qel::SocketStatus status;
        const char* error;
    } cases[] = {
        {false, qel::kSocketAddressInUse, "failed bind(): 10048 ("},
        // Here a socket that asks to reuse the address is refused the port of one that did not ask.
        {true, qel::kSocketFailure, "failed bind(): 10013 ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reuse);
        const test::LogCapture log("qel");
        // Created before the override below, so that only the second socket is affected by it.
        const Owned first = bound(qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 0), qel::kSocketStream);
        ASSERT_EQ(qel::socketListen(first.get(), 1), qel::kSocketSuccess);
        const test::Override reuse(qel::priv::g_reuseAddr, c.reuse);
        const Owned second(qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketStream, false));
        qel::SockoptValue value = {};
        // Confirms that the setting reached the second socket before the bind is judged.
        ASSERT_TRUE(qel::socketOption(second.get(), qel::kSockoptReuseAddress, value));
        EXPECT_EQ(value.flag, c.reuse);
        EXPECT_EQ(qel::socketBind(second.get(), localAddress(first.get())), c.status);
        EXPECT_THAT(log.texts(), hasLineWith(std::string("qel::socketBind(): ") + c.error));
    }
}

TEST_F(Sockets, ReadBackTheOptionsTheySet) {
    const Owned stream(qel::socketCreate(qel::kSocketFamilyIPv6, qel::kSocketStream, false));
    const Owned datagram(qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketDatagram, false));
    const auto number = [](int n) { return qel::SockoptValue{.number = n}; };
    const auto lingering = [](bool enabled, int seconds) {
        qel::SockoptValue value = {};
        value.linger = {enabled, seconds};
        return value;
    };
    // The hop limit is tried on an IPv4 and on an IPv6 socket because the system has a separate
    // option for each family. Turning off Nagle's algorithm is set to 1 and then to 0, which shows
    // that it can be undone. A linger time of 65541 seconds keeps its low 16 bits, which is 5.
    const struct {
        qel::Socket socket;
        qel::SockoptKey key;
        qel::SockoptValue value;
        qel::SockoptValue expected;
    } cases[] = {
        {datagram.get(), qel::kSockoptBroadcast, number(1), number(1)},
        {datagram.get(), qel::kSockoptHopLimit, number(9), number(9)},
        {stream.get(), qel::kSockoptHopLimit, number(17), number(17)},
        {stream.get(), qel::kSockoptKeepAlive, number(1), number(1)},
        {stream.get(), qel::kSockoptNoDelay, number(1), number(1)},
        {stream.get(), qel::kSockoptNoDelay, number(0), number(0)},
        {stream.get(), qel::kSockoptReuseAddress, number(1), number(1)},
        {stream.get(), qel::kSockoptReusePort, number(0), number(0)},
        {stream.get(), qel::kSockoptLinger, lingering(true, 7), lingering(true, 7)},
        // Seconds are 16 bits wide in the system's record.
        {stream.get(), qel::kSockoptLinger, lingering(true, 65536 + 5), lingering(true, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " value " << c.value.number);
        ASSERT_TRUE(qel::socketSetOption(c.socket, c.key, c.value));
        qel::SockoptValue read;
        // Fills the result with a pattern first. If reading an option wrote only some bytes of the
        // number, the rest would still be 0xA5 and the comparison would fail.
        std::memset(&read, 0xA5, sizeof read);
        ASSERT_TRUE(qel::socketOption(c.socket, c.key, read));
        // Linger has two fields of its own and is compared by those, the other options as one
        // number.
        if (c.key == qel::kSockoptLinger) {
            EXPECT_EQ(read.linger.enabled, c.expected.linger.enabled);
            EXPECT_EQ(read.linger.seconds, c.expected.linger.seconds);
        } else {
            EXPECT_EQ(read.number, c.expected.number);
        }
    }

    // The system may round buffer sizes up, but never below what was asked.
    for (const qel::SockoptKey key : {qel::kSockoptReceiveBuffer, qel::kSockoptSendBuffer}) {
        ASSERT_TRUE(qel::socketSetOption(stream.get(), key, number(96 * 1024)));
        qel::SockoptValue read = {};
        ASSERT_TRUE(qel::socketOption(stream.get(), key, read));
        EXPECT_GE(read.number, 96 * 1024);
    }
}

TEST_F(Sockets, RefuseOptionsOutsideTheirTable) {
    const test::LogCapture log("qel");
    const Owned socket(qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketStream, false));
    qel::SockoptValue value = {.number = 1};
    // Keys that are not in the table must be refused for writing and for reading alike.
    for (const int key : {0, 32, 8192}) {
        EXPECT_FALSE(qel::socketSetOption(socket.get(), static_cast<qel::SockoptKey>(key), value)) << key;
        EXPECT_FALSE(qel::socketOption(socket.get(), static_cast<qel::SockoptKey>(key), value)) << key;
    }
    // The failed reads have left the caller's value alone.
    EXPECT_EQ(value.number, 1);
    const std::string socketText = "socket " + std::to_string(socket.get()) + ", ";
    EXPECT_THAT(log.texts(), hasLineWith("qel::sockeSetOption(): " + socketText + "setsockopt(): "));
    EXPECT_THAT(log.texts(), hasLineWith("qel::sockeOption(): " + socketText + "getsockopt(): "));
}

TEST_F(Sockets, ReportARefusedConnect) {
    const test::LogCapture log("qel");
    // Bound but not listening, so nothing else can take the port meanwhile.
    const Owned target = bound(qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 0), qel::kSocketStream);
    const qel::SockAddr address = localAddress(target.get());

    const Owned blocking(qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketStream, false));
    // A blocking connect waits for the answer and returns the refusal itself. 10061 is
    // WSAECONNREFUSED.
    EXPECT_EQ(qel::socketConnect(blocking.get(), address), qel::kSocketFailure);
    EXPECT_THAT(log.texts(), hasLineWith("qel::socketConnect(): unable to connect socket '" +
                                         std::to_string(blocking.get()) + "': status 10061 ("));

    const Owned nonBlocking(qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketStream, true));
    // Without blocking, the call only starts the connect and the refusal comes later. The wait has
    // to come before socketError, which could otherwise find no error yet.
    EXPECT_EQ(qel::socketConnect(nonBlocking.get(), address), qel::kSocketWouldBlock);
    ASSERT_TRUE(waitForConnectResult(nonBlocking.get()));
    EXPECT_EQ(qel::socketError(nonBlocking.get()), qel::kSocketFailure);
}

TEST_F(Sockets, ReportFailuresOfTheSystem) {
    const test::LogCapture log("qel");
    // Family 12345 does not exist. The expected text stops after "100", which leaves the exact
    // Winsock code open.
    EXPECT_EQ(qel::socketCreate(12345, SOCK_STREAM, 0, false), qel::kInvalidSocket);
    EXPECT_THAT(log.texts(), hasLineWith("qel::socketCreate(): failure socket(): 100"));

    // 0x12340 is 74560 in decimal, the number in the log lines below. 10038 is WSAENOTSOCK.
    const qel::Socket notASocket = 0x12340;
    EXPECT_EQ(qel::socketError(notASocket), qel::kSocketFailure);
    EXPECT_THAT(log.texts(), hasLineWith("qel::socket: Bad socket 74560? getsockopt(): 10038 ("));
    qel::SockAddr address;
    EXPECT_FALSE(qel::socketLocalAddress(notASocket, address));
    EXPECT_FALSE(qel::socketPeerAddress(notASocket, address));
    EXPECT_THAT(log.texts(), hasLineWith("qel::socketLocalAddress(): socket 74560, getsockname(): 10038 ("));
    EXPECT_THAT(log.texts(), hasLineWith("qel::socketPeerAddress(): socket 74560, getpeername(): 10038 ("));

    // Listening and accepting need a stream socket, so a properly bound datagram socket makes both
    // fail.
    const Owned datagram = bound(qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 0), qel::kSocketDatagram);
    EXPECT_EQ(qel::socketListen(datagram.get(), 1), qel::kSocketFailure);
    EXPECT_THAT(log.texts(), hasLineWith("qel::socketListen(): failed listen(): "));
    EXPECT_EQ(qel::socketAccept(datagram.get(), address, true), qel::kInvalidSocket);
    EXPECT_THAT(log.texts(), hasLineWith("qel::socketAccept(): failed accept(): "));

    const Connection c = connection(qel::kSocketFamilyIPv4);
    ASSERT_EQ(qel::socketShutdown(c.client.get()), qel::kSocketSuccess);
    // The client has ended its sending side, so the system refuses the data with 10058,
    // WSAESHUTDOWN. The status is negated because zero and above are byte counts.
    EXPECT_EQ(qel::socketSend(c.client.get(), "x", 1), -qel::kSocketFailure);
    EXPECT_THAT(log.texts(), hasLineWith("qel::socketSend(): failed send(): 10058 ("));
    // A default address has no family and so names no destination.
    EXPECT_EQ(qel::socketSendTo(datagram.get(), "x", 1, qel::SockAddr{}), -qel::kSocketFailure);
    EXPECT_THAT(log.texts(), hasLineWith("qel::socketSendTo(): failed sendto(): "));
    char byte;
    EXPECT_EQ(qel::socketRecv(notASocket, &byte, 1), -qel::kSocketFailure);
    EXPECT_THAT(log.texts(), hasLineWith("qel::socketRecv(): failed recv(): 10038 ("));
    EXPECT_EQ(qel::socketRecvFrom(notASocket, &byte, 1, address), -qel::kSocketFailure);
    EXPECT_THAT(log.texts(), hasLineWith("qel::socketRecvFrom(): Failed to recvfrom(): 10038 ("));
}

}  // namespace
