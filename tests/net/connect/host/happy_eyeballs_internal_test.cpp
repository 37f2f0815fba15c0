// What the direct path of a host connect does with a connection that the system cannot name the peer of,
// which no real socket shows on demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "auf/strand.hpp"
#include "net/connect/host/happy_eyeballs_connect_operation.hpp"
#include "tests/net/connect/host/silent_peer.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/socket_options.hpp"

namespace {

using auf::IntrusivePtr;
using test::tagOf;
using testing::ElementsAre;
using vtnet::internal::HappyEyeballsConnectTCPOperation;

constexpr int kSilentPort = 47483;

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

}  // namespace
