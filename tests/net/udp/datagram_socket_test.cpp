#include "vtnet/datagram_socket.hpp"

#include "tests/net/udp/udp.hpp"
#include "vtnet/local_address.hpp"

// Fixed ports of these tests: 25000 to 25499.

namespace {

using auf::IntrusivePtr;
using test::bytes;
using test::DatagramEvent;
using test::Peer;
using testing::UnorderedElementsAre;
using vtnet::Address;
using vtnet::PortSpecification;

using Udp = test::UdpTest;

// Where a socket is bound, and the loopback address of the peer that reaches it there.
struct Family {
    const char* bound;
    const char* peer;
    const char* source;  // the peer's address as the socket reports it
};

class EachFamily : public test::UdpTest, public testing::WithParamInterface<Family> {};

INSTANTIATE_TEST_SUITE_P(
    Udp, EachFamily,
    testing::Values(Family{"127.0.0.1", "127.0.0.1", "::ffff:127.0.0.1"}, Family{"::1", "::1", "::1"},
                    Family{"::", "127.0.0.1", "::ffff:127.0.0.1"}, Family{"::", "::1", "::1"}),
    [](const testing::TestParamInfo<Family>& param) { return "Case" + std::to_string(param.index); });

TEST_P(EachFamily, ReceivesOneDatagramIntoEachLentBufferAndAnswersItsSource) {
    const Peer peer(GetParam().peer);
    const auto socket = bind(Address::fromString(GetParam().bound, 0));
    ASSERT_NE(socket, nullptr);
    const int port = socket->localAddress()->port();

    for (int i = 0; i < 3; ++i) {
        const auto lent = vtnet::SimpleBuffer::createWithSize(16);
        socket->addInputBuffer(lent, vtnet::SimpleBuffer::tag(lent));
    }
    for (const char* datagram : {"one", "two", "three", "four"}) peer.sendTo(datagram, port);

    std::vector<std::string> received;
    IntrusivePtr<vtnet::IInputBuffer> returned;
    for (int i = 0; i < 3; ++i) {
        DatagramEvent event = delegate_->next(DatagramEvent::kReceived);
        received.push_back(event.data);
        EXPECT_EQ(event.bytes, event.data.size());
        ASSERT_NE(event.source, nullptr);
        EXPECT_EQ(event.source->presentationString(), GetParam().source);
        EXPECT_EQ(event.source->port(), peer.port());
        returned = event.received;
    }
    EXPECT_THAT(received, UnorderedElementsAre("one", "two", "three"));
    settle();
    EXPECT_EQ(delegate_->pending(), 0U) << "A datagram arrived without a lent buffer";

    socket->addInputBuffer(returned, nullptr);
    const DatagramEvent fourth = delegate_->next(DatagramEvent::kReceived);
    EXPECT_EQ(fourth.data, "four");
    EXPECT_EQ(fourth.received, returned);

    const auto answer = bytes("answer");
    socket->sendtoAsync(fourth.source, answer, vtnet::SimpleBuffer::tag(answer));
    const DatagramEvent sent = delegate_->next(DatagramEvent::kSent);
    EXPECT_EQ(sent.sent, answer);
    EXPECT_EQ(sent.bytes, 6U);
    EXPECT_EQ(sent.tag, vtnet::SimpleBuffer::tag(answer));
    int from = 0;
    EXPECT_EQ(peer.receive(&from), "answer");
    EXPECT_EQ(from, port);
}

TEST_P(EachFamily, SendsToTheConnectedPeer) {
    const Peer peer(GetParam().peer);
    const Peer stranger(GetParam().peer);
    const auto socket = bind(Address::fromString(GetParam().bound, 0));
    ASSERT_NE(socket, nullptr);
    const int port = socket->localAddress()->port();

    int tag;
    socket->connectAsync(peer.address(), reinterpret_cast<auf::AsyncTag*>(&tag));
    const DatagramEvent connected = delegate_->next(DatagramEvent::kConnected);
    EXPECT_EQ(connected.tag, reinterpret_cast<auf::AsyncTag*>(&tag));
    ASSERT_NE(connected.io, nullptr);

    connected.io->sendAsync(bytes("hello"), nullptr);
    EXPECT_EQ(delegate_->next(DatagramEvent::kSent).bytes, 5U);
    int from = 0;
    EXPECT_EQ(peer.receive(&from), "hello");
    EXPECT_EQ(from, port);

    // A connected socket hears only its peer.
    socket->addInputBuffer(vtnet::SimpleBuffer::createWithSize(16), nullptr);
    stranger.sendTo("ignored", port);
    peer.sendTo("reply", port);
    EXPECT_EQ(delegate_->next(DatagramEvent::kReceived).data, "reply");
}

TEST_F(Udp, ATruncatedDatagramIsAnErrorAndTheBufferIsLentAgain) {
    const Peer peer("::1");
    const auto socket = bind(Address::local(0));
    ASSERT_NE(socket, nullptr);
    const int port = socket->localAddress()->port();
    const auto small = vtnet::SimpleBuffer::createWithSize(8);
    socket->addInputBuffer(small, vtnet::SimpleBuffer::tag(small));

    peer.sendTo(std::string(100, 'x'), port);
    const DatagramEvent error = delegate_->next(DatagramEvent::kError);
    EXPECT_EQ(error.tag, vtnet::SimpleBuffer::tag(small));
    EXPECT_EQ(error.code, -1);

    peer.sendTo("fits", port);
    const DatagramEvent received = delegate_->next(DatagramEvent::kReceived);
    EXPECT_EQ(received.data, "fits");
    EXPECT_EQ(received.received, small);
}

TEST_F(Udp, ATruncatedDatagramWaitingBeforeTheReceiveIsOneError) {
    const Peer peer("::1");
    const auto socket = bind(Address::local(0));
    ASSERT_NE(socket, nullptr);
    const int port = socket->localAddress()->port();
    // Loopback delivers as it sends, so both wait in the system before any buffer is lent.
    peer.sendTo(std::string(100, 'x'), port);
    peer.sendTo("fits", port);
    const auto small = vtnet::SimpleBuffer::createWithSize(8);
    socket->addInputBuffer(small, vtnet::SimpleBuffer::tag(small));

    EXPECT_EQ(delegate_->next(DatagramEvent::kError).tag, vtnet::SimpleBuffer::tag(small));
    const DatagramEvent received = delegate_->next(DatagramEvent::kReceived);
    EXPECT_EQ(received.data, "fits");
    EXPECT_EQ(received.received, small);
    settle();
    EXPECT_EQ(delegate_->pending(), 0U) << "The receive was reported twice";
}

// Memory that no receive can write to, so the system refuses each receive at once.
class Unwritable final : public vtnet::IInputBuffer, public auf::Object {
public:
    unsigned inputBufferExtentCore(void*& data) override {
        data = nullptr;
        return 16;
    }
};

TEST_F(Udp, AReceiveRefusedAtOnceWaitsForTheNextCompletionToTryAgain) {
    const Peer peer("::1");
    const auto socket = bind(Address::local(0));
    ASSERT_NE(socket, nullptr);
    const auto unwritable = auf::makeIntrusive<Unwritable>();
    int tag;
    auto* const refused = reinterpret_cast<auf::AsyncTag*>(&tag);
    socket->addInputBuffer(unwritable, refused);
    EXPECT_EQ(delegate_->next(DatagramEvent::kError).tag, refused);
    settle();
    EXPECT_EQ(delegate_->pending(), 0U) << "The refused receive was tried again at once";

    socket->addInputBuffer(vtnet::SimpleBuffer::createWithSize(16), nullptr);
    peer.sendTo("fits", socket->localAddress()->port());
    EXPECT_EQ(delegate_->next(DatagramEvent::kReceived).data, "fits");
    EXPECT_EQ(delegate_->next(DatagramEvent::kError).tag, refused);
    settle();
    EXPECT_EQ(delegate_->pending(), 0U);
}

TEST_F(Udp, ADatagramToAClosedPortIsSentAndLeavesReceivingAlone) {
    const Peer peer("127.0.0.1");
    const auto socket = bind(Address::any(0));
    ASSERT_NE(socket, nullptr);
    socket->addInputBuffer(vtnet::SimpleBuffer::createWithSize(16), nullptr);

    // Port 25000 is kept free of listeners; the system answers with port-unreachable.
    for (int i = 0; i < 3; ++i) {
        socket->sendtoAsync(Address::fromString("127.0.0.1", 25000), bytes("lost"), nullptr);
        EXPECT_EQ(delegate_->next(DatagramEvent::kSent).bytes, 4U);
    }
    peer.sendTo("still here", socket->localAddress()->port());
    EXPECT_EQ(delegate_->next(DatagramEvent::kReceived).data, "still here");
}

TEST_F(Udp, BindsToAFreePortOfARange) {
    const auto first = bind(Address::local(PortSpecification(25010, 25012)));
    const auto second = bind(Address::local(PortSpecification(25010, 25012)));
    ASSERT_TRUE(first && second);
    const int ports[] = {first->localAddress()->port(), second->localAddress()->port()};
    for (const int port : ports) {
        EXPECT_GE(port, 25010);
        EXPECT_LE(port, 25012);
    }
    EXPECT_NE(ports[0], ports[1]);

    const auto third = bind(Address::local(PortSpecification(25010, 25012)));
    ASSERT_NE(third, nullptr);
    int tag;
    vtnet::bindUDPAsync(Address::local(PortSpecification(25010, 25012)), strand_, delegate_,
                        reinterpret_cast<auf::AsyncTag*>(&tag));
    const DatagramEvent error = delegate_->next(DatagramEvent::kError);
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.tag, reinterpret_cast<auf::AsyncTag*>(&tag));

    vtnet::bindUDPAsync(Address::local(ports[0]), strand_, delegate_, nullptr);
    EXPECT_EQ(delegate_->next(DatagramEvent::kError).code, 0) << "A port in use was bound again";
}

TEST_F(Udp, ANullAddressFailsTheBind) {
    vtnet::bindUDPAsync(nullptr, strand_, delegate_, nullptr);
    EXPECT_EQ(delegate_->next(DatagramEvent::kError).code, 0);
}

TEST_F(Udp, ACancelledBindTellsNothing) {
    test::runOn(strand_,
                [&] { vtnet::bindUDPAsync(Address::local(25020), strand_, delegate_, nullptr)->cancel(); });
    settle();
    EXPECT_EQ(delegate_->pending(), 0U);
    EXPECT_NE(bind(Address::local(25020)), nullptr) << "The cancelled bind kept its port";
}

// A delegate that leaves `bound` to its default.
class Forgetful final : public vtnet::IDatagramSocketDelegate, public auf::Object {};

TEST_F(Udp, TheDefaultOfBoundClosesTheSocket) {
    vtnet::bindUDPAsync(Address::local(25021), strand_, auf::makeIntrusive<Forgetful>(), nullptr);
    EXPECT_TRUE(test::eventually([&] {
        settle();
        vtnet::bindUDPAsync(Address::local(25021), strand_, delegate_, nullptr);
        return delegate_->next().kind == DatagramEvent::kBound;
    }));
}

TEST_F(Udp, QualityOfServiceThatTheSystemRefusesBecomesZero) {
    const Peer peer("::1");
    const auto options = auf::makeIntrusive<vtnet::DatagramSocketOptions>();
    options->setQualityOfServiceDSCP(46);
    const auto socket = bind(Address::local(0), options);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->options(), options);
    EXPECT_EQ(options->qualityOfServiceDSCP(), 46U) << "Binding asked for a flow";

    socket->connectAsync(peer.address(), nullptr);
    delegate_->next(DatagramEvent::kConnected);
    EXPECT_EQ(options->qualityOfServiceDSCP(), 0U);
}

TEST_F(Udp, ConnectingToWhatNoSocketCanReachIsAnError) {
    const auto socket = bind(Address::fromString("127.0.0.1", 0));
    ASSERT_NE(socket, nullptr);
    int tag;
    socket->connectAsync(Address::fromString("::2", 25022), reinterpret_cast<auf::AsyncTag*>(&tag));
    const DatagramEvent error = delegate_->next(DatagramEvent::kError);
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.tag, reinterpret_cast<auf::AsyncTag*>(&tag));
}

TEST_F(Udp, TheForcedLocalPortIsShared) {
    EXPECT_TRUE(vtnet::forceLocalPort(25030));
    EXPECT_TRUE(vtnet::forceLocalPort(25030));
    EXPECT_EQ(vtnet::forcedLocalPort(), 25030);

    const auto shared = auf::makeIntrusive<vtnet::DatagramSocketOptions>();
    const auto first = bind(Address::local(25030), shared);
    EXPECT_TRUE(shared->reuseAddrEnabled());
    EXPECT_TRUE(shared->reusePortEnabled());
    const auto second = bind(Address::local(25030));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->localAddress()->port(), 25030);

    const auto other = auf::makeIntrusive<vtnet::DatagramSocketOptions>();
    EXPECT_NE(bind(Address::local(25031), other), nullptr);
    EXPECT_FALSE(other->reuseAddrEnabled());

    EXPECT_TRUE(vtnet::forceLocalPort(0));
    EXPECT_EQ(vtnet::forcedLocalPort(), 0);
    vtnet::bindUDPAsync(Address::local(25030), strand_, delegate_, nullptr);
    EXPECT_EQ(delegate_->next(DatagramEvent::kError).code, 0) << "The port is shared without being forced";
}

TEST(UdpStop, ASocketDroppedWithReceivesPendingLeavesNothingBehind) {
    ASSERT_TRUE(auf::init());
    {
        const Peer peer("::1");
        const auto strand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
        const auto delegate = auf::makeIntrusive<test::RecordingDelegate>();
        vtnet::bindUDPAsync(Address::local(0), strand, delegate, nullptr);
        auto socket = delegate->next(DatagramEvent::kBound).socket;
        ASSERT_NE(socket, nullptr);
        const int port = socket->localAddress()->port();
        for (int i = 0; i < 3; ++i) socket->addInputBuffer(vtnet::SimpleBuffer::createWithSize(16), nullptr);
        socket->sendtoAsync(peer.address(), bytes("last"), nullptr);
        socket.reset();

        peer.sendTo("late", port);
        test::runOn(strand, [] {});
        test::runOn(strand, [] {});
        for (; delegate->pending() != 0;) {
            const auto kind = delegate->next().kind;
            EXPECT_EQ(kind, DatagramEvent::kSent) << "A call came after the socket was dropped";
        }
    }
    const test::Override budget(auf::g_configMaxObjectWaitUs, 10'000'000U);
    const test::LogCapture log;
    auf::stop();
    EXPECT_THAT(log.texts(), test::hasLineWith("No objects were leaked"));
}

}  // namespace
