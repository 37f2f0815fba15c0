// What the direct path of a host connect does with a connection that the system cannot name the peer of,
// which no real socket shows on demand, and with allowed interfaces of the test's own making.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <string>

#include "auf/strand.hpp"
#include "net/connect/host/happy_eyeballs_connect_operation.hpp"
#include "tests/net/connect/host/silent_peer.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"
#include "vtnet/interface.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace {

using auf::IntrusivePtr;
using test::tagOf;
using testing::ElementsAre;
using vtnet::internal::HappyEyeballsConnectTCPOperation;

constexpr int kSilentPort = 27483;

// A connected socket whose peer address the system cannot tell.
class NamelessSocket final : public auf::Object, public vtnet::internal::IStreamSocketImpl {
public:
    void clearDelegate() override { cleared = true; }
    void switchDelegate(const IntrusivePtr<vtnet::IStreamSocketDelegate>& /*delegate*/,
                        auf::AsyncTag* /*tag*/) override {}
    IntrusivePtr<vtnet::ISocketIO> io() override { return nullptr; }
    void disconnect() override {}
    void startTlsAsync(const char* /*certificateName*/, auf::AsyncTag* /*tag*/) override {}
    IntrusivePtr<vtnet::Address> localAddress() override { return nullptr; }
    IntrusivePtr<vtnet::Address> peerAddress() override { return nullptr; }
    IntrusivePtr<vtnet::StreamSocketOptions> options() override { return nullptr; }
    bool setOptions(const IntrusivePtr<vtnet::StreamSocketOptions>& /*options*/) override { return false; }

    std::atomic<bool> cleared = false;
};

using HappyEyeballs = test::NetworkTest;

// The lone attempt hangs at the silent peer until the nameless connection comes under its tag: that
// counts as a failed attempt, and with nothing else left the operation fails rather than waiting for ever.
TEST_F(HappyEyeballs, ALoneConnectionWithoutAPeerAddressFailsTheDirectPath) {
    const test::SilentPeer silent("nameless", kSilentPort);
    const auto recorder = auf::makeIntrusive<test::StreamRecorder>();
    const auto strand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const test::LogCapture log("vtnet");
    const auto operation = auf::makeIntrusive<HappyEyeballsConnectTCPOperation>(strand, recorder, tagOf(5));
    operation->start("::1", kSilentPort, auf::makeIntrusive<vtnet::StreamSocketOptions>(),
                     auf::makeIntrusive<vtnet::StreamSocketConnectOptions>(), 0);
    ASSERT_TRUE(test::eventually([&] {
        for (const std::string& line : log.texts()) {
            if (line.find("Current connect tag") != std::string::npos) return true;
        }
        return false;
    }));

    const auto nameless = auf::makeIntrusive<NamelessSocket>();
    operation->connected(vtnet::internal::makeStreamSocket(nameless), tagOf(1));
    EXPECT_TRUE(recorder->await("error 0@5"));
    EXPECT_TRUE(operation->wait(test::kPatienceUs));
    EXPECT_TRUE(nameless->cleared);
    EXPECT_THAT(recorder->events(), ElementsAre("error 0@5"));
}

// An interface that carries exactly these addresses.
IntrusivePtr<vtnet::Interface> interfaceWith(std::initializer_list<const char*> addresses) {
    auto* const impl =
        new vtnet::internal::InterfaceImpl("{allowed}", "", vtnet::kInterfaceTypeEthernet, true);
    for (const char* address : addresses) {
        impl->addAddress(
            auf::makeIntrusive<vtnet::InterfaceAddress>(vtnet::Address::fromString(address, 0), 8));
    }
    return auf::makeIntrusive<vtnet::Interface>(auf::SharedPtr<vtnet::internal::InterfaceImpl>(impl));
}

// Each candidate goes out from the allowed interfaces' addresses of its family, and a family that they lack
// gets no attempt.
TEST_F(HappyEyeballs, AllowedInterfacesGiveTheLocalAddressesOfEachFamily) {
    const auto listening = auf::makeIntrusive<test::StreamRecorder>();
    const auto listenStrand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const IntrusivePtr<auf::AsyncOperation> listen =
        vtnet::listenTCPAsync(vtnet::Address::any(0), listenStrand, listening, tagOf(9));
    ASSERT_TRUE(listening->await("listening@9"));
    // The system's choice, which nothing else can hold.
    const int port = listening->address()->port();

    const struct {
        const char* host;
        std::initializer_list<const char*> local;
        std::string result;
    } cases[] = {
        {"127.0.0.1", {"127.0.0.2"}, "connected@5"},
        {"127.0.0.1", {"::1", "127.0.0.3"}, "connected@5"},
        {"::1", {"127.0.0.2"}, "error 0@5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const auto recorder = auf::makeIntrusive<test::StreamRecorder>();
        const auto options = auf::makeIntrusive<vtnet::StreamSocketConnectOptions>();
        const IntrusivePtr<vtnet::Interface> allowed = interfaceWith(c.local);
        options->setAllowedInterfaces(auf::SharedArray<IntrusivePtr<vtnet::Interface>>(
            new IntrusivePtr<vtnet::Interface>[1]{allowed}, 1));
        const auto operation = auf::makeIntrusive<HappyEyeballsConnectTCPOperation>(
            auf::createStrand(auf::ThreadPoolPriority::kNormal), recorder, tagOf(5));
        operation->start(c.host, port, auf::makeIntrusive<vtnet::StreamSocketOptions>(), options, 0);
        ASSERT_TRUE(recorder->awaitOneOf({"connected@5", "error 0@5"}));
        EXPECT_TRUE(operation->wait(test::kPatienceUs));
        EXPECT_THAT(recorder->events(), ElementsAre(c.result));
        if (const IntrusivePtr<vtnet::StreamSocket> socket = recorder->socket()) {
            const IntrusivePtr<vtnet::Address> expected =
                vtnet::Address::fromString(*std::rbegin(c.local), 0);
            EXPECT_EQ(socket->localAddress()->withPort(0), expected);
        }
        recorder->dropSockets();
    }
    listen->cancel();
    EXPECT_TRUE(listen->wait(test::kPatienceUs));
    test::runOn(listenStrand, [&] { listening->dropSockets(); });
}

}  // namespace
