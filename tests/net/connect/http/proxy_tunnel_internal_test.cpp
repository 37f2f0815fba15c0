// The CONNECT tunnel against proxies on loopback: test proxies in Debian's python3 that give a table of
// answers, and a real tinyproxy carrying data to an echo peer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"
#include "net/connect/http/http_proxy_connect_operation.hpp"
#include "net/connect/http/proxy_credentials.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/files.hpp"
#include "tests/support/python_peer.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/tinyproxy.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/socket_options.hpp"

namespace {

using auf::IntrusivePtr;
using test::PythonPeer;
using test::StreamRecorder;
using test::tagOf;
using testing::ElementsAre;
using vtnet::SimpleBuffer;
using vtnet::internal::HttpProxyConnectOperation;

// Usage: NAME MODE. Listens on 127.0.0.1 with a port of the system's choice, which it leaves in NAME.port,
// serves one connection, and leaves the request head it read in NAME.request. Then it answers in its MODE;
// once the tunnel is up, it echoes in upper case until the client closes. NAME.SIGNAL files are the test's
// signals.
constexpr const char* kProxyScript = R"(
import os, socket, struct, sys, time

name, mode = sys.argv[1], sys.argv[2]

def read_head(conn):
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data

def echo(conn):
    while True:
        chunk = conn.recv(4096)
        if not chunk:
            return
        conn.sendall(chunk.upper())

def drain(conn):
    while conn.recv(4096):
        pass

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(('127.0.0.1', 0))
server.listen(1)
publish('port', str(server.getsockname()[1]).encode())

if mode == 'silent':
    # Counts the connections that arrive until the test is done.
    server.setblocking(False)
    accepted = 0
    while not os.path.exists(name + '.done'):
        try:
            conn, _ = server.accept()
            accepted += 1
            conn.close()
        except BlockingIOError:
            time.sleep(0.01)
    publish('accepted', str(accepted).encode())
    sys.exit(0)

conn, _ = server.accept()
publish('request', read_head(conn))
if mode in ('tunnel', 'byname'):
    conn.sendall(b'HTTP/1.1 200 Connection established\r\n\r\nhello')
    echo(conn)
elif mode == 'close200':
    conn.sendall(b'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n')
    echo(conn)
elif mode == 'http10':
    conn.sendall(b'HTTP/1.0 200 OK\r\n\r\n')
    echo(conn)
elif mode == 'lfonly':
    conn.sendall(b'HTTP/1.1 200 OK\nProxy-Agent: x\n\n')
    echo(conn)
elif mode == 'ending':
    # Bytes and the end of the stream right behind the answer.
    conn.sendall(b'HTTP/1.1 200 OK\r\n\r\ntail')
    conn.shutdown(socket.SHUT_WR)
    drain(conn)
elif mode.startswith('status'):
    status = mode[len('status'):]
    conn.sendall(b'HTTP/1.1 ' + status.encode() + b' No\r\nContent-Length: 3\r\n\r\nabc')
    drain(conn)
elif mode == 'mute':
    drain(conn)
elif mode == 'badversion':
    conn.sendall(b'HTTP/2 200\r\n\r\n')
    drain(conn)
elif mode == 'ntlm':
    conn.sendall(b'HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n')
    drain(conn)
elif mode == 'basic':
    conn.sendall(b'HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm="proxy"\r\n'
                 b'Proxy-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n')
    drain(conn)
elif mode == 'closing':
    conn.sendall(b'HTTP/1.1 200 OK\r\nVia: x\r\n')
elif mode == 'resetting':
    conn.sendall(b'HTTP/1.1 200 OK\r\nVia: x\r\n')
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
elif mode == 'longline':
    conn.sendall(b'HTTP/1.1 200 ' + b'x' * 5000)
    drain(conn)
elif mode == 'endless':
    conn.sendall(b'HTTP/1.1 200 OK\r\n')
    try:
        while True:
            conn.sendall(b'X-Filler: 0123456789\r\n' * 64)
            time.sleep(0.001)
    except OSError:
        pass
conn.close()
)";

constexpr int kDestinationPort = 65535;
constexpr std::uintptr_t kHostTag = 40;
constexpr std::uintptr_t kTunnelTag = kHostTag + std::uintptr_t{HttpProxyConnectOperation::kTunnelTagOffset};
const std::string kConnected = "connected@" + std::to_string(kTunnelTag);

std::string errorEvent(int code) {
    return "error " + std::to_string(code) + "@" + std::to_string(kTunnelTag);
}

// A tunnel through the proxy on `port` to `destination`, at the highest port, which the request prints
// unsigned. The result goes to `result`, the tunnel's events to
// `host`.
struct Tunnel {
    Tunnel(int port, const char* destination = "example.org",
           IntrusivePtr<vtnet::internal::ProxyCredentials> credentials = nullptr,
           IntrusivePtr<auf::ThreadPoolTransport> on = auf::createStrand(auf::ThreadPoolPriority::kNormal))
        : transport(std::move(on)) {
        auto options = auf::makeIntrusive<vtnet::SocketConnectOptions>();
        options->setProxy(vtnet::ProxyType::kHttp, "127.0.0.1", port);
        operation = auf::makeIntrusive<HttpProxyConnectOperation>(result, host, tagOf(kTunnelTag), transport,
                                                                  nullptr, destination, kDestinationPort,
                                                                  std::move(credentials));
        operation->start(nullptr, options, 0);
    }
    ~Tunnel() {
        result->dropSockets();
        host->dropSockets();
    }

    IntrusivePtr<vtnet::ISocketIO> io() const { return result->socket()->io(); }

    IntrusivePtr<auf::ThreadPoolTransport> transport;
    IntrusivePtr<StreamRecorder> result = auf::makeIntrusive<StreamRecorder>();
    IntrusivePtr<StreamRecorder> host = auf::makeIntrusive<StreamRecorder>();
    IntrusivePtr<HttpProxyConnectOperation> operation;
};

// Each mode names its peer's files, so a program runs each mode once.
// A peer's files are named after it, so two in one program need names of their own.
struct ProxyPeer {
    explicit ProxyPeer(const std::string& mode, const std::string& name = {})
        : peer("proxy_" + (name.empty() ? mode : name), kProxyScript,
               "proxy_" + (name.empty() ? mode : name) + " " + mode) {
        const std::string text = peer.awaitFile("port");
        port = text.empty() ? 0 : std::stoi(text);
    }
    PythonPeer peer;
    int port = 0;
};

class ProxyTunnel : public test::NetworkTest {};

struct Answer {
    const char* mode;
    int code;
};

// Each answer that opens no tunnel gives its code, and the request the proxy saw is the CONNECT alone.
TEST_F(ProxyTunnel, AnswersThatOpenNoTunnelGiveTheirCodes) {
    const Answer answers[] = {
        {"status403", HttpProxyConnectOperation::kForbidden},
        {"status503", HttpProxyConnectOperation::kNoRoute},
        {"status502", HttpProxyConnectOperation::kNoRoute},
        {"status302", HttpProxyConnectOperation::kOtherStatus},
        {"status000", HttpProxyConnectOperation::kRequestFailed},
        {"badversion", HttpProxyConnectOperation::kOtherStatus},
        {"ntlm", HttpProxyConnectOperation::kAuthenticationFailed},
        {"closing", HttpProxyConnectOperation::kRequestFailed},
        {"resetting", HttpProxyConnectOperation::kRequestFailed},
        {"longline", HttpProxyConnectOperation::kRequestFailed},
        {"endless", HttpProxyConnectOperation::kRequestFailed},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.mode);
        const ProxyPeer proxy(answer.mode);
        {
            Tunnel tunnel(proxy.port);
            EXPECT_TRUE(tunnel.result->awaitOneOf({kConnected, errorEvent(answer.code)}));
            EXPECT_THAT(tunnel.result->events(), ElementsAre(errorEvent(answer.code)));
            EXPECT_TRUE(tunnel.host->events().empty());
            EXPECT_EQ(proxy.peer.awaitFile("request"),
                      "CONNECT example.org:65535 HTTP/1.1\r\nHost: example.org:65535\r\n\r\n");
        }
    }
}

// An IPv6 literal stands in brackets, so that the proxy can tell its colons from the port's.
TEST_F(ProxyTunnel, AnIpv6DestinationIsWrittenInBrackets) {
    const ProxyPeer proxy("status403", "ipv6");
    Tunnel tunnel(proxy.port, "::1");
    EXPECT_TRUE(tunnel.result->await(errorEvent(HttpProxyConnectOperation::kForbidden)));
    EXPECT_EQ(proxy.peer.awaitFile("request"), "CONNECT [::1]:65535 HTTP/1.1\r\nHost: [::1]:65535\r\n\r\n");
}

// Only an NTLM challenge can be answered: Basic and Negotiate are final, credentials or not.
TEST_F(ProxyTunnel, AChallengeWithoutNtlmIsFinal) {
    const ProxyPeer proxy("basic");
    Tunnel tunnel(proxy.port, "example.org",
                  auf::makeIntrusive<vtnet::internal::ProxyCredentials>("user", "secret"));
    EXPECT_TRUE(tunnel.result->awaitOneOf({kConnected, errorEvent(3)}));
    EXPECT_THAT(tunnel.result->events(),
                ElementsAre(errorEvent(HttpProxyConnectOperation::kAuthenticationFailed)));
}

// A host text that would leave its line never reaches the proxy, nor does a connection.
TEST_F(ProxyTunnel, AHostWithABlankOrAControlCharacterIsNeverSent) {
    const ProxyPeer proxy("silent");
    for (const char* host :
         {"exa mple.org", "example.org\r\nX-Injected: 1", "example\t.org", "example\x7f.org"}) {
        Tunnel tunnel(proxy.port, host);
        EXPECT_TRUE(tunnel.result->await(errorEvent(HttpProxyConnectOperation::kRequestFailed)));
    }
    proxy.peer.signal("done");
    EXPECT_EQ(proxy.peer.awaitFile("accepted"), "0");
}

// The bytes behind the answer reach the host's first receive; then the tunnel carries both ways, and its
// socket-level callbacks carry the host's tag. The 200 answers here differ in version, line ends and a
// "Connection: close" that a tunnel does not obey.
TEST_F(ProxyTunnel, CarriesBytesBothWaysAfterTheAnswer) {
    for (const char* mode : {"tunnel", "close200", "http10", "lfonly"}) {
        SCOPED_TRACE(mode);
        const ProxyPeer proxy(mode);
        Tunnel tunnel(proxy.port, "example.org", nullptr,
                      auf::globalThreadPoolTransport2(auf::ThreadPoolPriority::kNormal));
        ASSERT_TRUE(tunnel.result->awaitOneOf({kConnected, errorEvent(1), errorEvent(5), errorEvent(10)}));
        ASSERT_THAT(tunnel.result->events(), ElementsAre(kConnected));
        const bool greets = std::string(mode) == "tunnel";
        const auto first = SimpleBuffer::createWithSize(64);
        const auto ping = SimpleBuffer::createWithData("ping", 4);
        if (greets) {
            tunnel.io()->receiveFirstAvailableBufferAsync(first, tagOf(1));
            ASSERT_TRUE(tunnel.host->await("firstAvailable 5@1"));
            EXPECT_EQ(test::text(*first).substr(0, 5), "hello");
        }
        tunnel.io()->sendBufferAsync(ping, tagOf(2));
        const auto echoed = SimpleBuffer::createWithSize(4);
        tunnel.io()->receiveBufferAsync(echoed, tagOf(3));
        ASSERT_TRUE(tunnel.host->await("received@3"));
        EXPECT_EQ(test::text(*echoed), "PING");
        tunnel.result->socket()->disconnect();
        ASSERT_TRUE(tunnel.host->await("disconnected@" + std::to_string(kHostTag)));
        EXPECT_THAT(tunnel.host->events(),
                    testing::IsSupersetOf({std::string("sent@2"), std::string("received@3")}));
    }
}

// The end of the stream reaches the host after the bytes that came before it.
TEST_F(ProxyTunnel, TheEndOfTheStreamFollowsTheBufferedBytes) {
    const ProxyPeer proxy("ending");
    Tunnel tunnel(proxy.port);
    ASSERT_TRUE(tunnel.result->awaitOneOf({kConnected, errorEvent(1), errorEvent(10)}));
    ASSERT_THAT(tunnel.result->events(), ElementsAre(kConnected));
    const auto tail = SimpleBuffer::createWithSize(4);
    const auto more = SimpleBuffer::createWithSize(4);
    tunnel.io()->receiveBufferAsync(tail, tagOf(1));
    tunnel.io()->receiveBufferAsync(more, tagOf(2));
    ASSERT_TRUE(tunnel.host->await("peerClosed@2"));
    EXPECT_THAT(tunnel.host->events(), ElementsAre("received@1", "peerClosed@2"));
    EXPECT_EQ(test::text(*tail), "tail");
    tunnel.result->socket()->clearDelegate();
}

// A proxy given by name is reached through the host connect; the stream options record the proxy.
TEST_F(ProxyTunnel, ReachesAProxyGivenByName) {
    const ProxyPeer proxy("byname");
    auto options = auf::makeIntrusive<vtnet::SocketConnectOptions>();
    options->setProxy(vtnet::ProxyType::kHttp, "localhost", proxy.port);
    const auto streamOptions = auf::makeIntrusive<vtnet::StreamSocketOptions>();
    const auto result = auf::makeIntrusive<StreamRecorder>();
    const auto host = auf::makeIntrusive<StreamRecorder>();
    const auto operation = auf::makeIntrusive<HttpProxyConnectOperation>(
        result, host, tagOf(kTunnelTag), auf::createStrand(auf::ThreadPoolPriority::kNormal), streamOptions,
        "example.org", 443, nullptr);
    operation->start(streamOptions, options, 0);
    EXPECT_NE(streamOptions->proxyInfo(), nullptr);
    ASSERT_TRUE(result->awaitOneOf({kConnected, errorEvent(0), errorEvent(1), errorEvent(5)}));
    EXPECT_THAT(result->events(), ElementsAre(kConnected));
    EXPECT_EQ(options->proxyType(), vtnet::ProxyType::kHttp);  // the caller's options stay as they were
    result->dropSockets();
}

// Cancelled before the answer, the tunnel reports nothing and lets the proxy connection go.
TEST_F(ProxyTunnel, ACancelledTunnelReportsNothing) {
    const ProxyPeer proxy("mute");
    Tunnel tunnel(proxy.port);
    EXPECT_FALSE(proxy.peer.awaitFile("request").empty());
    tunnel.operation->cancel();
    EXPECT_TRUE(tunnel.operation->wait());
    EXPECT_TRUE(tunnel.result->events().empty());
    EXPECT_EQ(proxy.peer.exitStatus(), 0);  // it saw the connection end
}

// Usage: NAME PROXYPORT. Runs an echo peer and tinyproxy (in this folder, on loopback, allowing CONNECT to
// the echo peer's port only); leaves the echo port in NAME.port once both listen, and stops both on
// NAME.done.
constexpr const char* kTinyproxyScript = R"(
import threading

name, proxy_port = sys.argv[1], int(sys.argv[2])

echo = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
echo.bind(('127.0.0.1', 0))
echo.listen(1)
echo_port = echo.getsockname()[1]

def serve():
    conn, _ = echo.accept()
    while True:
        chunk = conn.recv(4096)
        if not chunk:
            break
        conn.sendall(chunk.upper())
    conn.close()

threading.Thread(target=serve, daemon=True).start()

proxy = start_tinyproxy(name, proxy_port, echo_port)
with open(name + '.port.tmp', 'w') as f:
    f.write(str(echo_port))
os.replace(name + '.port.tmp', name + '.port')
while not os.path.exists(name + '.done'):
    time.sleep(0.01)
proxy.terminate()
proxy.wait()
)";

constexpr int kTinyproxyPort = 27420;

TEST_F(ProxyTunnel, CarriesDataThroughTinyproxy) {
    PythonPeer peer("tinyproxy", std::string(test::kTinyproxyPython) + kTinyproxyScript,
                    "tinyproxy " + std::to_string(kTinyproxyPort));
    const std::string echoPort = peer.awaitFile("port");
    ASSERT_FALSE(echoPort.empty());
    {
        auto options = auf::makeIntrusive<vtnet::SocketConnectOptions>();
        options->setProxy(vtnet::ProxyType::kHttp, "127.0.0.1", kTinyproxyPort);
        const auto result = auf::makeIntrusive<StreamRecorder>();
        const auto host = auf::makeIntrusive<StreamRecorder>();
        const auto operation = auf::makeIntrusive<HttpProxyConnectOperation>(
            result, host, tagOf(kTunnelTag), auf::createStrand(auf::ThreadPoolPriority::kNormal), nullptr,
            "127.0.0.1", std::stoi(echoPort), nullptr);
        operation->start(nullptr, options, 0);
        ASSERT_TRUE(
            result->awaitOneOf({kConnected, errorEvent(0), errorEvent(1), errorEvent(2), errorEvent(5)}));
        ASSERT_THAT(result->events(), ElementsAre(kConnected)) << test::readFile("tinyproxy.proxy.log");
        const auto io = result->socket()->io();
        const auto data = test::patternBuffer(10000);
        io->sendBufferAsync(data, tagOf(1));
        const auto echoed = SimpleBuffer::createWithSize(10000);
        io->receiveBufferAsync(echoed, tagOf(2));
        ASSERT_TRUE(host->await("received@2"));
        std::string expected = test::text(*data);
        for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(test::text(*echoed), expected);
        result->dropSockets();
    }
    peer.signal("done");
}

}  // namespace
