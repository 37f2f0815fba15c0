// Connecting to a host by name through a real tinyproxy: a proxy that the host gives, and one that the
// per-user settings or their proxy script name, which races a direct connect. The program runs with
// tests/support/hosts as its hosts file, and tinyproxy with one of its own, so that a name can lead to the
// echo peer on one path and to a peer that never answers on the other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/strand.hpp"
#include "qel/pii.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/files.hpp"
#include "tests/support/internet_settings.hpp"
#include "tests/support/python_peer.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/tinyproxy.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/host_connect.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace {

using auf::IntrusivePtr;
using test::StreamRecorder;
using test::tagOf;
using testing::Not;
using vtnet::SimpleBuffer;

constexpr int kProxyPort = 27490;
// The destination: the echo peer on 127.0.0.1 and 127.0.0.5, a peer that never answers on ::1.
constexpr int kPeerPort = 27491;

// Usage: NAME PROXYPORT PEERPORT HOSTS. Starts the peers on PEERPORT and tinyproxy on 127.0.0.1:PROXYPORT
// (its configuration in this folder, CONNECT allowed to PEERPORT only) with HOSTS as its hosts file; leaves
// NAME.ready once all listen, and stops on NAME.done.
constexpr const char kPeers[] = R"(
import threading

name, proxy_port, peer_port, hosts = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

def listen(family, address, backlog):
    listener = socket.socket(family)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, peer_port))
    listener.listen(backlog)
    return listener

def echo(connection):
    while True:
        chunk = connection.recv(4096)
        if not chunk:
            break
        connection.sendall(chunk.upper())
    connection.close()

def serve(listener):
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=echo, args=(connection,), daemon=True).start()

for address in ('127.0.0.1', '127.0.0.5'):
    threading.Thread(target=serve, args=(listen(socket.AF_INET, address, 8),), daemon=True).start()
# A full backlog: the system drops further connection requests, so a connect neither succeeds nor fails.
silent = listen(socket.AF_INET6, '::1', 0)
filler = socket.create_connection(('::1', peer_port))

proxy = start_tinyproxy(name, proxy_port, peer_port, with_hosts(hosts))
open(name + '.ready.tmp', 'w').close()
os.replace(name + '.ready.tmp', name + '.ready')
while not os.path.exists(name + '.done'):
    time.sleep(0.01)
proxy.terminate()
proxy.wait()
)";

// tinyproxy's hosts file.
constexpr const char kProxyHosts[] = R"(127.0.0.1 localhost
::1 localhost
# Directly ::1, which never answers; through the proxy the echo peer.
127.0.0.1 v6only.vantrel.test
# Directly 127.0.0.5, the echo peer; through the proxy ::1, which never answers.
::1 v4only.vantrel.test
)";

// A name of its own for each peer of the program, whose files stay behind.
std::string uniqueName(const char* prefix) {
    static int count = 0;
    return prefix + std::to_string(++count);
}

// The peers for one test, until its end.
struct Peers {
    Peers() { peer.awaitFile("ready"); }
    ~Peers() { peer.signal("done"); }
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;

    const std::string name = uniqueName("peers");
    const bool hostsWritten = (test::writeFile(name + ".hosts", kProxyHosts), true);
    test::PythonPeer peer{
        name, std::string(test::kTinyproxyPython) + kPeers,
        name + " " + std::to_string(kProxyPort) + " " + std::to_string(kPeerPort) + " " + name + ".hosts"};
};

class HostConnectProxy : public test::NetworkTest {
protected:
    // Connects, and has the connection carry "hello" to the echo peer and back.
    void connectAndEcho(const char* host, const IntrusivePtr<vtnet::StreamSocketConnectOptions>& options) {
        const auto recorder = auf::makeIntrusive<StreamRecorder>();
        const auto strand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
        const auto operation =
            vtnet::connectTCPHostAsync(host, kPeerPort, strand, recorder, tagOf(5), nullptr, options, 0);
        ASSERT_TRUE(recorder->awaitOneOf({"connected@5", "error 0@5", "error 1@5", "error 5@5"}));
        ASSERT_EQ(recorder->events().front(), "connected@5");
        const auto reply = SimpleBuffer::createWithSize(5);
        const auto io = recorder->socket()->io();
        io->receiveBufferAsync(reply, tagOf(6));
        io->sendBufferAsync(SimpleBuffer::createWithData("hello", 5), tagOf(7));
        EXPECT_TRUE(recorder->await("received@6"));
        EXPECT_EQ(test::text(*reply), "HELLO");
        recorder->socket()->disconnect();
        EXPECT_TRUE(recorder->await("disconnected@5"));
        EXPECT_TRUE(operation->wait(test::kPatienceUs));
        recorder->dropSockets();
    }

    // Only the failure of the IPv6 attempt would bring another forward.
    test::Override<unsigned> general_{vtnet::g_connectTCPHostAsyncGeneralFallbackDelay, test::kPatienceUs};
    test::Override<unsigned> v4Fallback_{vtnet::g_connectTCPHostAsyncV4FallbackDelay, test::kPatienceUs};
    test::Override<char> plain_{qel::g_anonymizationEnabled, 0};
    test::InternetSettings settings_;
};

TEST_F(HostConnectProxy, AGivenProxyCarriesTheConnectionAndNoDirectConnectRuns) {
    const Peers peers;
    const auto options = auf::makeIntrusive<vtnet::StreamSocketConnectOptions>();
    options->setProxy(vtnet::ProxyType::kHttp, "127.0.0.1", kProxyPort);
    // Directly this name leads to the silent peer.
    const test::LogCapture log("vtnet");
    connectAndEcho("v6only.vantrel.test", options);
    EXPECT_THAT(log.texts(),
                test::hasLineWith("Attempting to connect to v6only.vantrel.test:27491 through HTTP "
                                  "proxy at 127.0.0.1:27490"));
    EXPECT_THAT(log.texts(), Not(test::hasLineWith("using HappyEyeballsConnectTCPOperation")));
    EXPECT_EQ(options->proxyType(), vtnet::ProxyType::kHttp);
}

// How the system names the proxy, and which path reaches the echo peer (the other hangs, and is cancelled).
struct Race {
    bool script;
    const char* host;
    const char* winner;
};

class HostConnectRace : public HostConnectProxy, public testing::WithParamInterface<Race> {};

INSTANTIATE_TEST_SUITE_P(SystemProxy, HostConnectRace,
                         testing::Values(Race{false, "v6only.vantrel.test", "tunnel"},
                                         Race{false, "v4only.vantrel.test", "direct"},
                                         Race{true, "v6only.vantrel.test", "tunnel"},
                                         Race{true, "v4only.vantrel.test", "direct"}));

TEST_P(HostConnectRace, TheFirstPathToConnectWinsAndTheOtherIsCancelled) {
    const Peers peers;
    std::optional<test::PacServer> pac;
    const std::string proxy = "127.0.0.1:" + std::to_string(kProxyPort);
    if (GetParam().script) {
        pac.emplace(uniqueName("pac"),
                    "function FindProxyForURL(url, host) { return 'PROXY " + proxy + "'; }");
        settings_.setAutoConfigUrl(pac->url());
    } else {
        settings_.setManualProxy(proxy);
    }
    const auto options = auf::makeIntrusive<vtnet::StreamSocketConnectOptions>();  // the system's setting
    const test::LogCapture log("vtnet");
    connectAndEcho(GetParam().host, options);
    const std::vector<std::string> lines = log.texts();
    EXPECT_THAT(lines, test::hasLineWith("through HTTP proxy at 127.0.0.1:27490"));
    EXPECT_THAT(lines, test::hasLineWith("using HappyEyeballsConnectTCPOperation"));
    if (GetParam().winner == std::string("tunnel")) {
        // The direct path was cancelled while its one attempt hung.
        EXPECT_THAT(lines, test::hasLineWith("Aborting all further connection attempts"));
        EXPECT_THAT(lines, Not(test::hasLineWith("Connected to socket!")));
    } else {
        EXPECT_THAT(lines, test::hasLineWith("Connected to socket!"));
    }
    EXPECT_EQ(options->proxyType(), vtnet::ProxyType::kSystemDefault);
}

}  // namespace
