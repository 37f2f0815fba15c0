// TCP against a peer that we did not write: Debian's python3 and its socket module, on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "auf/async_operation.hpp"
#include "auf/strand.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/python_peer.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/stream_socket.hpp"

namespace {

using auf::IntrusivePtr;
using test::PythonPeer;
using test::StreamRecorder;
using test::tagOf;
using testing::ElementsAre;
using vtnet::Address;
using vtnet::SimpleBuffer;

// Usage: NAME MODE FAMILY [ARGUMENT]. As a server it listens on the loopback address of the family (4 or 6)
// with a port of the system's choice, which it leaves in NAME.port, and serves one connection in its MODE.
// As a client (MODE "client") it connects to ARGUMENT, the port. Files NAME.SIGNAL are the test's signals.
constexpr const char* kPeerScript = R"(
import os, socket, struct, sys, time

name, mode, family = sys.argv[1], sys.argv[2], sys.argv[3]
argument = int(sys.argv[4]) if len(sys.argv) > 4 else 0
af, host = (socket.AF_INET6, '::1') if family == '6' else (socket.AF_INET, '127.0.0.1')

def read_all(conn):
    data = bytearray()
    while True:
        chunk = conn.recv(1 << 20)
        if not chunk:
            return bytes(data)
        data += chunk

def pattern(size):
    return (bytes(range(251)) * (size // 251 + 1))[:size]

if mode == 'client':
    conn = socket.create_connection((host, argument))
    conn.sendall(b'ipv4')
    publish('received', read_all(conn).decode())
    sys.exit(0)

server = socket.socket(af, socket.SOCK_STREAM)
if mode == 'stall':
    server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
server.bind((host, 0))
server.listen(0)
publish('port', str(server.getsockname()[1]))
if mode == 'full':
    await_signal('done')
    sys.exit(0)
conn, _ = server.accept()
if mode == 'halfclose':
    conn.sendall(b'hello')
    conn.shutdown(socket.SHUT_WR)
    publish('received', read_all(conn).decode())
elif mode == 'reset':
    data = b''
    while len(data) < 3:
        data += conn.recv(3 - len(data))
    publish('received', data.decode())
    await_signal('go')
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
elif mode == 'stall':
    await_signal('go')
    data = read_all(conn)
    publish('received', 'intact %d' % len(data) if data == pattern(len(data)) else 'corrupt')
elif mode == 'source':
    conn.sendall(pattern(argument))
    read_all(conn)
elif mode == 'split':
    conn.sendall(b'0123')
    await_signal('go')
    conn.sendall(b'456789')
    read_all(conn)
conn.close()
)";

IntrusivePtr<auf::ThreadPoolTransport> newTransport() {
    return auf::createStrand(auf::ThreadPoolPriority::kNormal);
}

// A peer in server mode, and our connection to it (tag 1).
struct PeerConnection {
    PeerConnection(const std::string& mode, const std::string& argument = "", const char* family = "4")
        : peer("peer_" + mode + "_" + family, kPeerScript,
               "peer_" + mode + "_" + family + " " + mode + " " + family + " " + argument) {
        const std::string port = peer.awaitFile("port");
        const IntrusivePtr<Address> remote =
            Address::fromString(*family == '6' ? "::1" : "127.0.0.1", port.empty() ? 0 : std::stoi(port));
        connect = vtnet::connectTCPAsync(Address::any(0), remote, transport, recorder, tagOf(1));
        established = recorder->await("connected@1");
    }

    // Like any host's, the delegate holds its socket, which holds it.
    ~PeerConnection() { recorder->dropSockets(); }

    vtnet::ISocketIO& io() const { return *recorder->socket()->io(); }

    PythonPeer peer;
    IntrusivePtr<auf::ThreadPoolTransport> transport = newTransport();
    IntrusivePtr<StreamRecorder> recorder = auf::makeIntrusive<StreamRecorder>();
    IntrusivePtr<auf::AsyncOperation> connect;
    bool established = false;
};

using TcpPeer = test::NetworkTest;

TEST_F(TcpPeer, AfterThePeerClosedItsSideSendingStillWorks) {
    PeerConnection connection("halfclose", "", "6");
    ASSERT_TRUE(connection.established);
    const auto greeting = SimpleBuffer::createWithSize(5);
    connection.io().receiveBufferAsync(greeting, tagOf(5));
    connection.io().receiveBufferAsync(SimpleBuffer::createWithSize(5), tagOf(6));
    ASSERT_TRUE(connection.recorder->await("peerClosed@6"));
    EXPECT_EQ(test::text(*greeting), "hello");
    connection.io().receiveBufferAsync(SimpleBuffer::createWithSize(5), tagOf(7));  // dropped
    connection.io().sendBufferAsync(SimpleBuffer::createWithData("after", 5), tagOf(3));
    ASSERT_TRUE(connection.recorder->await("sent@3"));
    connection.recorder->socket()->disconnect();
    ASSERT_TRUE(connection.recorder->await("disconnected@1"));
    EXPECT_EQ(connection.peer.awaitFile("received"), "after");
    EXPECT_THAT(connection.recorder->events(),
                ElementsAre("connected@1", "received@5", "peerClosed@6", "sent@3", "disconnected@1"));
}

// The peer resets once it has read what we sent and we have heard that it was sent, while our receive
// waits. The receive is issued on this thread before the send, so it is pending when the reset comes: a
// reset that finds no receive pending is reported by the system as an orderly close instead.
TEST_F(TcpPeer, AResetInMidTransferEndsTheSocketWithoutCallingBackItsBuffers) {
    PeerConnection connection("reset");
    ASSERT_TRUE(connection.established);
    connection.io().receiveBufferAsync(SimpleBuffer::createWithSize(10), tagOf(5));
    connection.io().receiveBufferAsync(SimpleBuffer::createWithSize(10), tagOf(6));
    connection.io().sendBufferAsync(SimpleBuffer::createWithData("abc", 3), tagOf(3));
    EXPECT_EQ(connection.peer.awaitFile("received"), "abc");
    // The peer can have the bytes before the send call has returned and reported them sent; a reset
    // before then would end the socket first.
    ASSERT_TRUE(connection.recorder->await("sent@3"));
    connection.peer.signal("go");
    ASSERT_TRUE(connection.recorder->await("disconnected@1"));
    EXPECT_THAT(connection.recorder->events(), ElementsAre("connected@1", "sent@3", "disconnected@1"));
}

TEST_F(TcpPeer, SendsThatHadToWaitForAStalledReaderArriveIntactAndInOrder) {
    constexpr std::size_t kHalf = 6 << 20;
    const test::LogCapture log("vtnet");
    PeerConnection connection("stall");
    ASSERT_TRUE(connection.established);
    connection.io().sendBufferAsync(test::patternBuffer(kHalf), tagOf(3));
    connection.io().sendBufferAsync(test::patternBuffer(kHalf, kHalf), tagOf(4));
    ASSERT_TRUE(test::eventually([&] {
        const auto texts = log.texts();
        return std::any_of(texts.begin(), texts.end(), [](const std::string& line) {
            return line.find("async send(") != std::string::npos;
        });
    }));
    connection.peer.signal("go");
    ASSERT_TRUE(connection.recorder->await("sent@4"));
    EXPECT_THAT(connection.recorder->events(), ElementsAre("connected@1", "sent@3", "sent@4"));
    connection.recorder->socket()->disconnect();
    EXPECT_EQ(connection.peer.awaitFile("received"), "intact " + std::to_string(2 * kHalf));
}

TEST_F(TcpPeer, ABufferAboveTheChunkSizeFillsInSeveralCompletions) {
    constexpr std::size_t kSize = (9 << 20) + 3;
    PeerConnection connection("source", std::to_string(kSize));
    ASSERT_TRUE(connection.established);
    const auto buffer = SimpleBuffer::createWithSize(kSize);
    connection.io().receiveBufferAsync(buffer, tagOf(5));
    ASSERT_TRUE(connection.recorder->await("received@5"));
    const auto events = connection.recorder->events();
    EXPECT_GT(std::count_if(events.begin(), events.end(),
                            [](const std::string& event) { return event.starts_with("partiallyReceived"); }),
              0);
    EXPECT_LE(connection.recorder->largestCompletion(), 0x800000u);
    EXPECT_TRUE(test::text(*buffer) == test::text(*test::patternBuffer(kSize)));
    connection.recorder->socket()->disconnect();
}

TEST_F(TcpPeer, ABufferFilledInTwoCompletionsReportsThePartFirst) {
    PeerConnection connection("split");
    ASSERT_TRUE(connection.established);
    const auto buffer = SimpleBuffer::createWithSize(10);
    connection.io().receiveBufferAsync(buffer, tagOf(5));
    ASSERT_TRUE(connection.recorder->await("partiallyReceived 0+4@5"));
    connection.peer.signal("go");
    ASSERT_TRUE(connection.recorder->await("received@5"));
    EXPECT_EQ(test::text(*buffer), "0123456789");
    EXPECT_THAT(connection.recorder->events(),
                ElementsAre("connected@1", "partiallyReceived 0+4@5", "received@5"));
    connection.recorder->socket()->disconnect();
}

TEST_F(TcpPeer, CancellingAPendingConnectCallsNothing) {
    // The peer never accepts, and its queue holds one connection: a second one stays pending.
    PeerConnection connection("full");
    ASSERT_TRUE(connection.established);
    const auto pending = auf::makeIntrusive<StreamRecorder>();
    const auto connect = vtnet::connectTCPAsync(Address::any(0), connection.recorder->socket()->peerAddress(),
                                                connection.transport, pending, tagOf(1));
    EXPECT_TRUE(connect->cancel());
    EXPECT_TRUE(connect->wait(test::kPatienceUs));
    test::runOn(connection.transport, [] {});
    EXPECT_THAT(pending->events(), testing::IsEmpty());
    connection.peer.signal("done");
}

TEST_F(TcpPeer, AnIPv4ClientReachesADualStackListener) {
    const auto transport = newTransport();
    const auto listening = auf::makeIntrusive<StreamRecorder>();
    const auto listen = vtnet::listenTCPAsync(Address::any(0), transport, listening, tagOf(9));
    ASSERT_TRUE(listening->await("listening@9"));
    ASSERT_EQ(listening->address()->type(), 2u) << "the system has no IPv6";
    PythonPeer peer("peer_client", kPeerScript,
                    "peer_client client 4 " + std::to_string(listening->address()->port()));
    ASSERT_TRUE(listening->await("incoming@9"));
    const auto server = auf::makeIntrusive<StreamRecorder>();
    listening->listener()->accept(server, tagOf(2));
    ASSERT_TRUE(server->await("connected@2"));
    EXPECT_TRUE(server->socket()->peerAddress()->isV4());
    const auto request = SimpleBuffer::createWithSize(4);
    server->socket()->io()->receiveBufferAsync(request, tagOf(5));
    ASSERT_TRUE(server->await("received@5"));
    server->socket()->io()->sendBufferAsync(request, tagOf(3));
    ASSERT_TRUE(server->await("sent@3"));
    server->socket()->disconnect();
    EXPECT_EQ(peer.awaitFile("received"), "ipv4");
    server->dropSockets();
    listen->cancel();
}

}  // namespace
