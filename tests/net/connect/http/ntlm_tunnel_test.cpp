// A host connect through an HTTP proxy that demands NTLM and checks the answers with impacket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/strand.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/ntlm_proxy.hpp"
#include "tests/support/python_peer.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/host_connect.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace {

using auf::IntrusivePtr;
using test::PythonPeer;
using test::StreamRecorder;
using test::tagOf;
using vtnet::SimpleBuffer;

constexpr std::string_view kData = "through the tunnel";

class NtlmTunnel : public test::NetworkTest {
protected:
    // Connects through the proxy with the credentials; the one result, and whether data then crosses.
    static std::string connect(int port, const char* user, const char* password, bool& echoes) {
        auto options = auf::makeIntrusive<vtnet::StreamSocketConnectOptions>();
        options->setProxy(vtnet::ProxyType::kHttp, "127.0.0.1", port);
        options->setProxyCredentials(user, password);
        const auto recorder = auf::makeIntrusive<StreamRecorder>();
        const IntrusivePtr<auf::AsyncOperation> operation = vtnet::connectTCPHostAsync(
            "destination.vantrel.test", 443, auf::createStrand(auf::ThreadPoolPriority::kNormal), recorder,
            tagOf(5), nullptr, options, 0);
        // Lists the errors from 0 to 10 beside success, so that an unexpected one ends the wait at
        // once and shows up in the comparison by its code.
        std::vector<std::string> results = {"connected@5"};
        for (int code = 0; code <= 10; ++code) results.push_back("error " + std::to_string(code) + "@5");
        if (!recorder->awaitOneOf(results)) return "no result";
        EXPECT_TRUE(operation->wait(test::kPatienceUs));
        const std::string result = recorder->events().front();
        // Clears what an earlier call left: the test passes the same variable to all its connects.
        echoes = false;
        if (result == "connected@5") {
            const IntrusivePtr<vtnet::StreamSocket> socket = recorder->socket();
            const auto reply = SimpleBuffer::createWithSize(static_cast<unsigned>(kData.size()));
            // The receive is posted before the send, in a buffer of exactly the data's size. Its
            // own tag tells its event from those of the send and the connect.
            socket->io()->receiveBufferAsync(reply, tagOf(6));
            socket->io()->sendBufferAsync(SimpleBuffer::createWithData(kData.data(), kData.size()), tagOf(7));
            echoes = recorder->await("received@6") && test::text(*reply) == kData;
            socket->disconnect();
            EXPECT_TRUE(recorder->await("disconnected@5"));
        }
        // Runs after a refused connect as well as after a good one.
        recorder->dropSockets();
        return result;
    }
};

TEST_F(NtlmTunnel, CarriesDataAfterTheNtlmV1OrSessionResponseAndFailsOnAWrongPassword) {
    // The arguments are the name for the peer's files, the password, and flags, user and domain
    // for one connection after another. The connects below must keep that order. 00000206 lacks
    // Unicode and session security, so bob gets the NTLMv1 response.
    const PythonPeer proxy("ntlm_tunnel", test::kNtlmProxyScript,
                           "ntlm_tunnel Secret1 00088207:alice:EXAMPLE 00000206:bob:EXAMPLE 00088207:carol:");
    // The leading zero turns an empty text into port 0, which the assertion reports; stoi would
    // throw on it.
    const int port = std::stoi("0" + proxy.awaitFile("port"));
    ASSERT_NE(port, 0);
    const test::LogCapture log;
    bool echoes = false;
    EXPECT_EQ(connect(port, "alice@EXAMPLE", "Secret1", echoes), "connected@5");
    EXPECT_TRUE(echoes);
    EXPECT_EQ(connect(port, "EXAMPLE\\bob", "Secret1", echoes), "connected@5");
    EXPECT_TRUE(echoes);
    // The password differs in the case of one letter, which the NT hash tells apart. Code 3 is the
    // tunnel's kAuthenticationFailed.
    EXPECT_EQ(connect(port, "carol", "secret1", echoes), "error 3@5");
    EXPECT_EQ(proxy.awaitFile("verdicts"),
              "accepted\naccepted\nrejected: the responses do not match the password\n");
    const std::vector<std::string> lines = log.texts();
    // Also proves that the capture took in the authentication, without which the search for the
    // password below would mean little.
    EXPECT_THAT(lines, test::hasLineWith("Resending request with authentication details"));
    for (const std::string& line : lines) {
        // Leaving out the first letter covers both "Secret1" and "secret1".
        EXPECT_THAT(line, testing::Not(testing::HasSubstr("ecret1"))) << line;
    }
}

}  // namespace
