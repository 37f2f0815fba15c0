// TCP between the library's own connect and listen, on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/strand.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/local_address.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace {

using auf::AsyncOperation;
using auf::IntrusivePtr;
using test::StreamRecorder;
using test::tagOf;
using testing::ElementsAre;
using vtnet::Address;
using vtnet::SimpleBuffer;

// Fixed ports for the cases that need them. Nothing listens on kNobody.
constexpr int kNobody = 27300;
// The ends of an inclusive range of three ports: 27310, 27311 and 27312. The port range test also
// spells the range out in the log lines it looks for and expects three retries, so changing either
// end means changing those too.
constexpr int kRangeLow = 27310;
constexpr int kRangeHigh = 27312;
constexpr int kForcedPort = 27340;

// Tests keep the returned strand so that they can run an empty task on it later. That gives
// callbacks already queued there their turn before the test asserts that nothing more was heard.
IntrusivePtr<auf::ThreadPoolTransport> newTransport() {
    return auf::createStrand(auf::ThreadPoolPriority::kNormal);
}

// A listening operation with its delegate.
struct Listener {
    // Port 0 in `address` leaves the choice to the system, and `await` then yields the real port.
    // Listening events carry tag 9, as in "listening@9".
    Listener(const IntrusivePtr<Address>& address, const IntrusivePtr<auf::ThreadPoolTransport>& transport,
             const IntrusivePtr<vtnet::StreamSocketOptions>& options = nullptr)
        : operation(vtnet::listenTCPAsyncEx(address, transport, recorder, tagOf(9), options, 0)) {}
    // The operation holds its delegate, which holds the operation as the listener, until the listening ends.
    ~Listener() { operation->cancel(); }

    // The address to connect to.
    IntrusivePtr<Address> await() {
        // If the listening is not heard in time, the recorder has already added the test failure.
        // The recorder's own address may still be null then, so callers that go straight on to
        // `port()` get a substitute with port 0.
        return recorder->await("listening@9") ? recorder->address() : Address::local(0);
    }

    // Must stay declared before `operation`: members are initialised in declaration order, and the
    // initialiser of `operation` passes this recorder to the listen call.
    IntrusivePtr<StreamRecorder> recorder = auf::makeIntrusive<StreamRecorder>();
    IntrusivePtr<AsyncOperation> operation;
};

// A connection between a client (tag 1) and the socket that the listener accepted for it (tag 2).
struct Connection {
    // Goes through the whole handshake before it returns: listen on a port of the system's choice,
    // connect to it, accept. A constructor cannot use ASSERT macros, so the outcome is left in
    // `established`, which a test must check before it uses either socket.
    Connection(const char* loopback, const IntrusivePtr<auf::ThreadPoolTransport>& transport,
               const IntrusivePtr<vtnet::StreamSocketOptions>& listenOptions = nullptr)
        : listener(Address::fromString(loopback, 0), transport, listenOptions) {
        const IntrusivePtr<Address> remote = listener.await();
        connect = vtnet::connectTCPAsync(Address::any(0), remote, transport, client, tagOf(1));
        // The recorder stores the listener before it writes down "incoming", so `listener()` is
        // set once the event was heard. Without the event it may still be null, and the accept is
        // skipped.
        if (listener.recorder->await("incoming@9")) listener.recorder->listener()->accept(server, tagOf(2));
        // The client can be connected from the backlog before anyone accepts it, so its event
        // alone does not show that the server's socket exists. Both are needed.
        established = client->await("connected@1") && server->await("connected@2");
    }
    // Like any host's, the delegates hold their sockets, which hold them.
    ~Connection() {
        client->dropSockets();
        server->dropSockets();
    }

    // Declared first and so destroyed last: the listening is cancelled only after the destructor
    // body has made both recorders let go of their sockets.
    Listener listener;
    IntrusivePtr<StreamRecorder> client = auf::makeIntrusive<StreamRecorder>();
    IntrusivePtr<StreamRecorder> server = auf::makeIntrusive<StreamRecorder>();
    IntrusivePtr<AsyncOperation> connect;
    bool established = false;
};

using Tcp = test::NetworkTest;

// The parameter is the loopback address as text, which goes to `Connection` unchanged, so each
// test of this suite runs once over IPv4 and once over IPv6.
class TcpFamily : public test::NetworkTest, public testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Loopback, TcpFamily, testing::Values("127.0.0.1", "::1"));

TEST_P(TcpFamily, CarriesBytesBothWaysInOrderUntilDisconnected) {
    const auto transport = newTransport();
    const auto listenOptions = auf::makeIntrusive<vtnet::StreamSocketOptions>();
    listenOptions->setQualityOfServiceDSCP(46);
    Connection connection(GetParam(), transport, listenOptions);
    ASSERT_TRUE(connection.established);
    const IntrusivePtr<Address> listening = connection.listener.recorder->address();
    EXPECT_NE(listening->port(), 0);
    // The system here grants no quality-of-service flow, and the options say so.
    EXPECT_EQ(listenOptions->qualityOfServiceDSCP(), 0u);

    const auto client = connection.client->socket();
    const auto server = connection.server->socket();
    // The accepted socket is expected to carry the very options that were given to the listen
    // call.
    EXPECT_EQ(server->options(), listenOptions);
    EXPECT_EQ(client->peerAddress(), listening);
    EXPECT_EQ(server->localAddress(), listening);
    EXPECT_EQ(server->peerAddress(), client->localAddress());

    // One receive of 8 bytes spans two sends of 4. The buffer counts as received only when it is
    // full, and a partial completion may come first, so the server's events are not compared as an
    // exact list.
    const auto request = SimpleBuffer::createWithSize(8);
    server->io()->receiveBufferAsync(request, tagOf(5));
    client->io()->sendBufferAsync(SimpleBuffer::createWithData("ping", 4), tagOf(3));
    client->io()->sendBufferAsync(SimpleBuffer::createWithData("pong", 4), tagOf(4));
    ASSERT_TRUE(connection.server->await("received@5"));
    EXPECT_EQ(test::text(*request), "pingpong");
    // The peer may have the bytes before the send that carried them has returned and reported them sent.
    ASSERT_TRUE(connection.client->await("sent@4"));
    // The list can be exact here because the client has not issued a receive yet, so only its
    // connect and its two sends can have called back.
    EXPECT_THAT(connection.client->events(), ElementsAre("connected@1", "sent@3", "sent@4"));

    const auto reply = SimpleBuffer::createWithSize(8);
    client->io()->receiveBufferAsync(reply, tagOf(6));
    // The buffer that was received into is sent back as it is. Its receive has completed, so
    // nothing writes to it any more.
    server->io()->sendBufferAsync(request, tagOf(7));
    ASSERT_TRUE(connection.client->await("received@6"));
    EXPECT_EQ(test::text(*reply), "pingpong");

    // This receive is what the close is reported on: the server hears "peerClosed" with the tag of
    // the waiting receive, 8, not with the connection's tag 2.
    server->io()->receiveBufferAsync(SimpleBuffer::createWithSize(8), tagOf(8));
    client->disconnect();
    EXPECT_TRUE(connection.client->await("disconnected@1"));
    EXPECT_TRUE(connection.server->await("peerClosed@8"));
    // `client` still refers to the socket after the disconnect, so the object can be asked, but it
    // no longer has addresses to give.
    EXPECT_EQ(client->localAddress(), nullptr);
    EXPECT_EQ(client->peerAddress(), nullptr);
    // An ended socket has nothing to apply options to.
    EXPECT_FALSE(client->setOptions(auf::makeIntrusive<vtnet::StreamSocketOptions>()));
}

TEST_F(Tcp, ReceiveFirstAvailableTakesWhatHasArrived) {
    const auto transport = newTransport();
    Connection connection("127.0.0.1", transport);
    ASSERT_TRUE(connection.established);
    const auto buffer = SimpleBuffer::createWithSize(4096);
    // Unlike `receiveBufferAsync`, this completes without filling the buffer: 100 bytes of the
    // 4096 are enough, and the event carries that count.
    connection.client->socket()->io()->receiveFirstAvailableBufferAsync(buffer, tagOf(5));
    connection.server->socket()->io()->sendBufferAsync(test::patternBuffer(100), tagOf(3));
    ASSERT_TRUE(connection.client->await("firstAvailable 100@5"));
    // `text` returns the whole capacity of the buffer, so only the first 100 bytes are compared.
    EXPECT_EQ(test::text(*buffer).substr(0, 100), test::text(*test::patternBuffer(100)));
}

TEST_F(Tcp, EmptyBuffersCompleteWithoutEndingTheConnection) {
    const auto transport = newTransport();
    Connection connection("127.0.0.1", transport);
    ASSERT_TRUE(connection.established);
    const auto client = connection.client->socket();
    const auto server = connection.server->socket();
    const auto empty = SimpleBuffer::createWithSharedData(SimpleBuffer::createWithSize(1), false);
    // A read of zero bytes is also how a stream socket learns that its peer has closed, so a
    // request for nothing must not be taken for the end. The receive into `later` shows that the
    // connection still carries data afterwards.
    client->io()->receiveBufferAsync(empty, tagOf(5));
    client->io()->receiveFirstAvailableBufferAsync(empty, tagOf(6));
    client->io()->sendBufferAsync(empty, tagOf(7));
    const auto later = SimpleBuffer::createWithSize(2);
    client->io()->receiveBufferAsync(later, tagOf(8));
    server->io()->sendBufferAsync(SimpleBuffer::createWithData("ok", 2), tagOf(3));
    ASSERT_TRUE(connection.client->await("received@8"));
    // Only membership is checked, because the order between the receives and the send is not
    // fixed. The list also holds "connected@1" and "received@8".
    EXPECT_THAT(connection.client->events(),
                testing::IsSupersetOf({"received@5", "firstAvailable 0@6", "sent@7"}));
    EXPECT_EQ(test::text(*later), "ok");
}

// Each row gives a connect that must fail and the one event it must cause. Code 0 covers both the
// refused connect and the missing remote; a remote with a range of ports gives 7 and the
// unavailable interface gives 6.
TEST_F(Tcp, ConnectFailuresReachTheDelegateWithTheirCodes) {
    const auto interfaceBound = auf::makeIntrusive<vtnet::StreamSocketOptions>();
    interfaceBound->setConnectivityInterfaceType(static_cast<qel::MobileInterfaceType>(1));
    const struct {
        const char* name;
        IntrusivePtr<Address> remote;
        IntrusivePtr<vtnet::StreamSocketOptions> options;
        const char* event;
    } cases[] = {
        {"refused", Address::local(kNobody), nullptr, "error 0@1"},
        {"port range", Address::local(vtnet::PortSpecification(kNobody, kNobody + 1)), nullptr, "error 7@1"},
        {"no such interface", Address::local(kNobody), interfaceBound, "error 6@1"},
        {"no remote", nullptr, nullptr, "error 0@1"},
    };
    const test::LogCapture log("vtnet");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto recorder = auf::makeIntrusive<StreamRecorder>();
        const auto operation = vtnet::connectTCPAsyncEx(Address::any(0), c.remote, newTransport(), recorder,
                                                        tagOf(1), c.options, 0);
        ASSERT_TRUE(recorder->await(c.event));
        EXPECT_TRUE(operation->wait(test::kPatienceUs));
        // The error must be the only event: a connect that failed reports no "connected" before it
        // and no "disconnected" after it.
        EXPECT_THAT(recorder->events(), ElementsAre(c.event));
    }
    // The capture spans all the cases, but this line has to come from a connect to the port where
    // nobody listens. It keeps the system's error, which code 0 in the event does not tell.
    EXPECT_THAT(log.texts(), test::hasLineWith(":" + std::to_string(kNobody) + ": err or hangup, error "));
}

TEST_F(Tcp, PortRangesSkipTakenPortsAndFailOnceAllAreTaken) {
    const auto transport = newTransport();
    // Held by pointer because `Listener` declares a destructor and so has no implicit move. A
    // growing vector would copy the elements and destroy the old ones, which would cancel their
    // listening.
    std::vector<std::unique_ptr<Listener>> occupiers;
    for (int port = kRangeLow; port <= kRangeHigh; ++port) {
        occupiers.push_back(std::make_unique<Listener>(Address::local(port), transport));
        ASSERT_EQ(occupiers.back()->await()->port(), port);
    }
    const IntrusivePtr<Address> range = Address::local(vtnet::PortSpecification(kRangeLow, kRangeHigh));
    // The first occupier, on 27310, serves as the peer for both connects below. It must go on
    // listening until the end of the test.
    const IntrusivePtr<Address> remote = occupiers.front()->await();
    {
        const test::LogCapture log("vtnet");
        const auto connecting = auf::makeIntrusive<StreamRecorder>();
        const auto connect = vtnet::connectTCPAsync(range, remote, transport, connecting, tagOf(1));
        ASSERT_TRUE(connecting->await("error 0@1"));
        const auto texts = log.texts();
        // One retry line is expected for each of the three taken ports, before the connect gives
        // up with its error.
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                                [](const std::string& line) {
                                    return line.find("retrying with a new port from the range 27310-27312") !=
                                           std::string::npos;
                                }),
                  3);

        Listener listener(range, transport);
        // The recorder is asked directly, since `Listener::await` waits for "listening@9" and
        // would add a failure when it does not come.
        ASSERT_TRUE(listener.recorder->await("error 0@9"));
        EXPECT_THAT(log.texts(), test::hasLineWith("to port from range 27310 ... 27312"));
    }

    // With one port of the range free again, both find it.
    occupiers.back()->operation->cancel();
    // Cancelling only starts the end of the listening. The wait makes sure that it is over before
    // port 27312 is asked for again.
    ASSERT_TRUE(occupiers.back()->operation->wait(test::kPatienceUs));
    Listener listener(range, transport);
    EXPECT_EQ(listener.await()->port(), kRangeHigh);
    // The connect below needs the same single free port, so this listener has to give it up first.
    listener.operation->cancel();
    ASSERT_TRUE(listener.operation->wait(test::kPatienceUs));
    const auto connecting = auf::makeIntrusive<StreamRecorder>();
    const auto connect = vtnet::connectTCPAsync(range, remote, transport, connecting, tagOf(1));
    ASSERT_TRUE(connecting->await("connected@1"));
    EXPECT_EQ(connecting->socket()->localAddress()->port(), kRangeHigh);
    connecting->dropSockets();
}

TEST_F(Tcp, TheNextClientIsAcceptedOnlyAfterTheOwnerTookTheLast) {
    const auto transport = newTransport();
    Listener listener(Address::local(0), transport);
    const IntrusivePtr<Address> remote = listener.await();
    const auto first = auf::makeIntrusive<StreamRecorder>();
    const auto second = auf::makeIntrusive<StreamRecorder>();
    const auto firstConnect = vtnet::connectTCPAsync(Address::any(0), remote, transport, first, tagOf(1));
    const auto secondConnect = vtnet::connectTCPAsync(Address::any(0), remote, transport, second, tagOf(1));
    // Both wait in the backlog, and only one has been announced: no accept is outstanding for the other.
    ASSERT_TRUE(first->await("connected@1") && second->await("connected@1"));
    ASSERT_TRUE(listener.recorder->await("incoming@9"));
    // An "incoming" for the second client that was already on its way would arrive before this
    // empty task has run, and the comparison below would show it.
    test::runOn(transport, [] {});
    EXPECT_THAT(listener.recorder->events(), ElementsAre("listening@9", "incoming@9"));

    const auto accepted = auf::makeIntrusive<StreamRecorder>();
    listener.recorder->listener()->accept(accepted, tagOf(2));
    // The count covers everything heard so far, so 2 means one more "incoming" after the first. It
    // comes only because the accept above took the first client.
    ASSERT_TRUE(listener.recorder->await("incoming@9", 2));
    listener.recorder->listener()->accept(accepted, tagOf(4));
    ASSERT_TRUE(accepted->await("connected@4"));
    // No third client has come, so nothing is pending: the call is ignored.
    listener.recorder->listener()->accept(accepted, tagOf(3));
    test::runOn(transport, [] {});
    // Both accepted sockets report to the same recorder and are told apart by their tags. The
    // absence of tag 3 shows that the surplus accept had no effect.
    EXPECT_THAT(accepted->events(), ElementsAre("connected@2", "connected@4"));
    for (const auto& recorder : {first, second, accepted}) recorder->dropSockets();
}

TEST_F(Tcp, ConnectsFromTheForcedLocalPortAndLetsOthersShareIt) {
    const auto transport = newTransport();
    Listener listener(Address::local(0), transport);
    const IntrusivePtr<Address> remote = listener.await();
    // The forced port is state of the whole library, not of one connect. It has to be set before
    // the connect call, which otherwise asks for port 0.
    vtnet::forceLocalPort(kForcedPort);
    const auto options = auf::makeIntrusive<vtnet::StreamSocketOptions>();
    const auto recorder = auf::makeIntrusive<StreamRecorder>();
    const auto connect =
        vtnet::connectTCPAsyncEx(Address::local(0), remote, transport, recorder, tagOf(1), options, 0);
    // Reset before the first ASSERT, which would leave the test early and let the forced port
    // reach later tests. The test therefore relies on the connect call having read the port before
    // it returned.
    vtnet::forceLocalPort(0);
    ASSERT_TRUE(recorder->await("connected@1"));
    EXPECT_EQ(recorder->socket()->localAddress()->port(), kForcedPort);
    // The test never set these two options: the connect turned them on in the object it was given.
    EXPECT_TRUE(options->reuseAddrEnabled());
    EXPECT_TRUE(options->reusePortEnabled());
    recorder->dropSockets();
}

// Each stage at which a host may let go: nothing reaches the delegate afterwards, and stopping the library
// (in TearDown) finds no request or buffer left behind. A pending connect is among the peer tests.
TEST_F(Tcp, DroppingOrCancellingAtAnyStageCallsNothingLater) {
    const auto transport = newTransport();
    {
        SCOPED_TRACE("accept pending");
        Listener listener(Address::local(0), transport);
        // The address is not needed, only the wait: cancelling before "listening@9" would test a
        // different stage.
        listener.await();
        listener.operation->cancel();
        EXPECT_TRUE(listener.operation->wait(test::kPatienceUs));
        test::runOn(transport, [] {});
        EXPECT_THAT(listener.recorder->events(), ElementsAre("listening@9"));
    }
    {
        SCOPED_TRACE("receive pending");
        Connection connection("127.0.0.1", transport);
        ASSERT_TRUE(connection.established);
        connection.client->socket()->io()->receiveBufferAsync(SimpleBuffer::createWithSize(10), tagOf(5));
        // The server's receive is there to observe the close. The client's own receive has the
        // same tag, but goes to another recorder.
        connection.server->socket()->io()->receiveBufferAsync(SimpleBuffer::createWithSize(10), tagOf(5));
        // The recorder held the host's only reference to the socket, so dropping it ends the
        // connection without a call to `disconnect`. The client then hears neither "received" nor
        // "disconnected".
        connection.client->dropSockets();
        EXPECT_TRUE(connection.server->await("peerClosed@5"));
        test::runOn(transport, [] {});
        EXPECT_THAT(connection.client->events(), ElementsAre("connected@1"));
    }
    {
        SCOPED_TRACE("receives queued at the end");
        Connection connection("127.0.0.1", transport);
        ASSERT_TRUE(connection.established);
        // This reference keeps the socket alive past `disconnect`, so the buffers must be released
        // by the end of the connection and not by the destruction of the socket.
        const auto socket = connection.client->socket();
        const auto pending = SimpleBuffer::createWithSize(10);
        const auto queued = SimpleBuffer::createWithSize(10);
        socket->io()->receiveBufferAsync(pending, tagOf(5));
        socket->io()->receiveBufferAsync(queued, tagOf(6));
        socket->disconnect();
        ASSERT_TRUE(connection.client->await("disconnected@1"));
        // The host still holds the socket, but the socket holds no buffer of it any more.
        EXPECT_TRUE(test::eventually([&] { return pending->refCount() == 1 && queued->refCount() == 1; }));
        EXPECT_THAT(connection.client->events(), ElementsAre("connected@1", "disconnected@1"));
    }
    {
        SCOPED_TRACE("send pending");
        const test::LogCapture log("vtnet");
        Connection connection("127.0.0.1", transport);
        ASSERT_TRUE(connection.established);
        // The server reads nothing, so the send has to wait for room.
        connection.client->socket()->io()->sendBufferAsync(test::patternBuffer(32 << 20), tagOf(3));
        // The log line shows that the send has gone over to waiting. Dropping the socket earlier
        // might miss the stage that is meant here.
        ASSERT_TRUE(test::eventually([&] {
            const auto texts = log.texts();
            return std::any_of(texts.begin(), texts.end(), [](const std::string& line) {
                return line.find("async send(") != std::string::npos;
            });
        }));
        connection.client->dropSockets();
        // More than was sent: what arrived before the close cannot fill it.
        connection.server->socket()->io()->receiveBufferAsync(SimpleBuffer::createWithSize(33 << 20),
                                                              tagOf(5));
        // Closing with data still unsent can reach the server as an orderly close, reported on its
        // receive, or as a broken connection, reported on the socket, so either event will do.
        EXPECT_TRUE(connection.server->awaitOneOf({"peerClosed@5", "disconnected@2"}));
        test::runOn(transport, [] {});
        EXPECT_THAT(connection.client->events(), ElementsAre("connected@1"));
    }
    {
        SCOPED_TRACE("not kept by the delegate");
        Listener listener(Address::local(0), transport);
        // With `false` the recorder hands the socket on to the base class and keeps no reference,
        // so nothing on the host's side holds the socket once the callback has returned.
        const auto careless = auf::makeIntrusive<StreamRecorder>(false);
        const auto connect =
            vtnet::connectTCPAsync(Address::any(0), listener.await(), transport, careless, tagOf(1));
        const auto server = auf::makeIntrusive<StreamRecorder>();
        ASSERT_TRUE(listener.recorder->await("incoming@9"));
        listener.recorder->listener()->accept(server, tagOf(2));
        ASSERT_TRUE(server->await("connected@2"));
        server->socket()->io()->receiveBufferAsync(SimpleBuffer::createWithSize(10), tagOf(5));
        EXPECT_TRUE(server->await("peerClosed@5"));
        EXPECT_THAT(careless->events(), ElementsAre("connected@1"));
        // There is no `Connection` here to do this, and the recorder and its socket would
        // otherwise go on holding each other.
        server->dropSockets();
    }
}

}  // namespace
