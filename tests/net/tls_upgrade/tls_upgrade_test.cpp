// The TLS upgrade of stream sockets, through the DLL, against a TLS server of Debian's python3 on loopback
// that keeps what came over the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "auf/async_operation.hpp"
#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/net/tls_upgrade/tls_peer_script.hpp"
#include "tests/support/python_peer.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/tls_peer.hpp"
#include "vtnet/address.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/host_connect.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace {

using auf::IntrusivePtr;
using test::PythonPeer;
using test::ServerCertificate;
using test::StreamRecorder;
using test::tagOf;
using testing::HasSubstr;
using testing::Not;
using vtnet::Address;
using vtnet::SimpleBuffer;

constexpr int kProxyPort = 27560;
constexpr const char kSecret[] = "secret that must not be seen";

// A name of its own for each peer of the program, whose files stay behind.
std::string uniqueName(const char* prefix) {
    static int count = 0;
    return prefix + std::to_string(++count);
}

// The certificates of the whole program, their CA trusted while it runs.
class Certificates : public testing::Environment {
public:
    static const test::TestCertificates& get() { return *certificates_; }

    void SetUp() override {
        certificates_ = std::make_unique<test::TestCertificates>("certificates");
        trusted_ = std::make_unique<test::TrustedTestCa>(*certificates_);
    }
    void TearDown() override {
        trusted_.reset();
        certificates_.reset();
    }

private:
    static inline std::unique_ptr<test::TestCertificates> certificates_;
    static inline std::unique_ptr<test::TrustedTestCa> trusted_;
};

[[maybe_unused]] testing::Environment* const g_certificates =
    testing::AddGlobalTestEnvironment(new Certificates);

// A TLS peer in one of its modes, for one test.
struct TlsPeer {
    TlsPeer(const char* mode, ServerCertificate certificate)
        : TlsPeer(mode, Certificates::get().served(certificate), "") {}
    TlsPeer(const char* mode, const test::ServedCertificate& served, const std::string& more)
        : name(uniqueName(mode)),
          peer(name, test::kTlsPeerScript,
               name + " " + mode + " " + served.certificate + " " + served.key + more) {
        const std::string text = peer.awaitFile("port");
        port = text.empty() ? 0 : std::stoi(text);
    }

    // Every byte that the client sent, once it has closed, and the plaintext among them.
    std::string raw() const { return peer.awaitFile("raw"); }
    std::string plain() const { return peer.awaitFile("plain"); }
    std::string outcome() const { return peer.awaitFile("outcome"); }

    const std::string name;
    PythonPeer peer;
    int port = 0;
};

class TlsUpgrade : public test::NetworkTest {
protected:
    // Connects to the peer (tag 1) and starts the upgrade for the name (tag 7).
    void connectAndUpgrade(const TlsPeer& peer, const char* certificateName = "localhost") {
        connect = vtnet::connectTCPAsyncEx(Address::any(0), Address::fromString("127.0.0.1", peer.port),
                                           transport, recorder, tagOf(1), options, 0);
        ASSERT_TRUE(recorder->await("connected@1"));
        socket = recorder->socket();
        io = socket->io();
        socket->startTlsAsync(certificateName, tagOf(7));
    }

    // Ends the connection, so that the peer tells what it got.
    void disconnect() {
        socket->disconnect();
        EXPECT_TRUE(recorder->await("disconnected@1"));
    }

    void SetUp() override {
        NetworkTest::SetUp();
        transport = auf::createStrand(auf::ThreadPoolPriority::kNormal);
        recorder = auf::makeIntrusive<StreamRecorder>();
        options = auf::makeIntrusive<vtnet::StreamSocketOptions>();
    }

    void TearDown() override {
        io.reset();
        socket.reset();
        recorder->dropSockets();
        recorder.reset();
        connect.reset();
        options.reset();
        transport.reset();
        NetworkTest::TearDown();
    }

    IntrusivePtr<auf::ThreadPoolTransport> transport;
    IntrusivePtr<StreamRecorder> recorder;
    IntrusivePtr<vtnet::StreamSocketOptions> options;
    IntrusivePtr<auf::AsyncOperation> connect;
    IntrusivePtr<vtnet::StreamSocket> socket;
    IntrusivePtr<vtnet::ISocketIO> io;
};

// A pool may run two callbacks of the socket at once, where a strand runs them one after the other.
class TlsThroughput : public TlsUpgrade, public testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Transports, TlsThroughput, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& kind) {
                             return kind.param ? "Pool" : "Strand";
                         });

TEST_P(TlsThroughput, CarriesMegabytesBothWaysUnderBackPressureByteForByte) {
    constexpr std::size_t kFirst = 2 << 20;
    constexpr std::size_t kSecond = 1 << 20;
    if (GetParam()) transport = auf::globalThreadPoolTransport2(auf::ThreadPoolPriority::kNormal);
    const TlsPeer peer("stall", ServerCertificate::kGood);
    options->setSendBufSize(16384);  // so that the stalled peer soon stops our sends
    const test::LogCapture log("vtnet");
    ASSERT_NO_FATAL_FAILURE(connectAndUpgrade(peer));
    // Queued during the handshake: they wait for it, then go encrypted.
    io->sendBufferAsync(test::patternBuffer(kFirst), tagOf(8));
    io->sendBufferAsync(test::patternBuffer(kSecond, kFirst), tagOf(9));
    const auto echo = SimpleBuffer::createWithSize(kFirst + kSecond);
    io->receiveBufferAsync(echo, tagOf(10));
    ASSERT_TRUE(recorder->await("tlsEstablished@7"));
    EXPECT_TRUE(test::eventually(
        [&] { return testing::Value(log.texts(), test::hasLineWith("-> VTNET_TLS_RETRY_WRITE")); }));
    peer.peer.signal("go");

    EXPECT_TRUE(recorder->await("received@10"));
    EXPECT_TRUE(recorder->await("sent@8"));
    EXPECT_TRUE(recorder->await("sent@9"));
    EXPECT_EQ(test::text(*echo), test::text(*test::patternBuffer(kFirst + kSecond)));
    disconnect();
    EXPECT_EQ(peer.outcome(), "established");
}

// What the owner hears, and what the peer got, when the certificate is refused or not checked.
struct Refusal {
    const char* name;
    ServerCertificate certificate;
    bool verify;
    const char* heard;
};

class TlsRefusal : public TlsUpgrade, public testing::WithParamInterface<Refusal> {};

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsRefusal,
    testing::Values(Refusal{"WrongName", ServerCertificate::kWrongName, true, "error 4@7"},
                    Refusal{"SelfSigned", ServerCertificate::kSelfSigned, true, "error 4@7"},
                    Refusal{"Unchecked", ServerCertificate::kWrongName, false, "tlsEstablished@7"}),
    [](const testing::TestParamInfo<Refusal>& refusal) { return refusal.param.name; });

TEST_P(TlsRefusal, QueuedBytesNeverLeaveInTheClear) {
    const TlsPeer peer("echo", GetParam().certificate);
    options->setTlsCertificateVerification(GetParam().verify);
    ASSERT_NO_FATAL_FAILURE(connectAndUpgrade(peer));
    io->sendBufferAsync(SimpleBuffer::createWithData(kSecret, sizeof kSecret), tagOf(8));
    const auto echo = SimpleBuffer::createWithSize(sizeof kSecret);
    io->receiveBufferAsync(echo, tagOf(9));
    ASSERT_TRUE(recorder->awaitOneOf({"error 4@7", "error 9@7", "tlsEstablished@7"}));
    EXPECT_EQ(recorder->events()[1], GetParam().heard);
    if (GetParam().verify) {
        // A second upgrade after a failed one changes nothing either.
        socket->startTlsAsync("localhost", tagOf(11));
    } else {
        EXPECT_TRUE(recorder->await("received@9"));
        EXPECT_EQ(test::text(*echo), std::string(kSecret, sizeof kSecret));
    }
    disconnect();
    EXPECT_THAT(peer.raw(), Not(HasSubstr(kSecret)));
    // The client checks the certificate once the handshake is through, so the server's side of it completes.
    EXPECT_EQ(peer.outcome(), "established");
    EXPECT_EQ(peer.plain(), GetParam().verify ? "" : std::string(kSecret, sizeof kSecret));
    if (GetParam().verify) {
        EXPECT_THAT(recorder->events(), testing::ElementsAre("connected@1", "error 4@7", "disconnected@1"));
    }
}

TEST_F(TlsUpgrade, AVersionThatTheServerRefusesFailsTheNegotiation) {
    const TlsPeer peer("echo", ServerCertificate::kGood);
    options->setTlsVersion(vtnet::TlsVersion::kTls11Only);
    ASSERT_NO_FATAL_FAILURE(connectAndUpgrade(peer));
    ASSERT_TRUE(recorder->awaitOneOf({"error 4@7", "error 9@7", "tlsEstablished@7"}));
    EXPECT_EQ(recorder->events()[1], "error 9@7");
    disconnect();
}

TEST_F(TlsUpgrade, ASessionThatCannotBeMadeFailsAndSendsNothing) {
    const TlsPeer peer("echo", ServerCertificate::kGood);
    const test::LogCapture log("vtnet");
    ASSERT_NO_FATAL_FAILURE(connectAndUpgrade(peer, "\xff not UTF-8"));
    io->sendBufferAsync(SimpleBuffer::createWithData(kSecret, sizeof kSecret), tagOf(8));
    EXPECT_TRUE(recorder->await("error 0@7"));
    EXPECT_THAT(log.texts(), test::hasLineWith("SslWrap(): unable to allocate SSL object"));
    disconnect();
    EXPECT_EQ(peer.raw(), "");
    EXPECT_THAT(recorder->events(), testing::ElementsAre("connected@1", "error 0@7", "disconnected@1"));
}

TEST_F(TlsUpgrade, ASecondUpgradeIsIgnoredAndTheServersCloseReachesTheOwner) {
    const TlsPeer peer("close", ServerCertificate::kGood);
    const test::LogCapture log("vtnet");
    ASSERT_NO_FATAL_FAILURE(connectAndUpgrade(peer));
    socket->startTlsAsync("localhost", tagOf(8));
    // Queued during the handshake, served after it.
    io->receiveFirstAvailableBufferAsync(SimpleBuffer::createWithSize(4096), tagOf(9));
    ASSERT_TRUE(recorder->await("tlsEstablished@7"));
    EXPECT_TRUE(recorder->await("firstAvailable 3@9"));
    io->receiveFirstAvailableBufferAsync(SimpleBuffer::createWithSize(4096), tagOf(10));
    EXPECT_TRUE(recorder->await("peerClosed@10"));
    EXPECT_THAT(log.texts(),
                test::hasLineWith("startTlsAsyncDeferred(): ongoing TLS upgrade; ignoring this call"));
    disconnect();
    EXPECT_THAT(recorder->events(),
                testing::ElementsAre("connected@1", "tlsEstablished@7", "firstAvailable 3@9", "peerClosed@10",
                                     "disconnected@1"));
}

TEST_F(TlsUpgrade, DroppingTheSocketDuringTheHandshakeLeavesNothing) {
    const TlsPeer peer("silent", ServerCertificate::kGood);
    const test::LogCapture log("vtnet");
    ASSERT_NO_FATAL_FAILURE(connectAndUpgrade(peer));
    io->sendBufferAsync(SimpleBuffer::createWithData(kSecret, sizeof kSecret), tagOf(8));
    // The hello is out, and the wrapper waits for the answer with an overlapped receive.
    EXPECT_TRUE(test::eventually(
        [&] { return testing::Value(log.texts(), test::hasLineWith("-> VTNET_TLS_RETRY_READ")); }));
    io.reset();
    socket.reset();
    recorder->dropSockets();
    // The peer sees the connection end; the end of the test finds the wrapper and its session gone.
    EXPECT_THAT(peer.raw(), Not(HasSubstr(kSecret)));
    EXPECT_THAT(recorder->events(), testing::ElementsAre("connected@1"));
}

TEST_F(TlsUpgrade, ASocketTunnelledThroughAProxyUpgrades) {
    const TlsPeer peer("tunnel", Certificates::get().served(ServerCertificate::kGood),
                       " " + std::to_string(kProxyPort));
    const auto connectOptions = auf::makeIntrusive<vtnet::StreamSocketConnectOptions>();
    connectOptions->setProxy(vtnet::ProxyType::kHttp, "127.0.0.1", kProxyPort);
    connect = vtnet::connectTCPHostAsync("localhost", peer.port, transport, recorder, tagOf(1), nullptr,
                                         connectOptions, 0);
    ASSERT_TRUE(recorder->awaitOneOf({"connected@1", "error 0@1", "error 1@1", "error 5@1"}));
    ASSERT_EQ(recorder->events().front(), "connected@1");
    socket = recorder->socket();
    io = socket->io();
    socket->startTlsAsync("localhost", tagOf(7));
    ASSERT_TRUE(recorder->await("tlsEstablished@7"));
    const auto echo = SimpleBuffer::createWithSize(5);
    io->receiveBufferAsync(echo, tagOf(9));
    io->sendBufferAsync(SimpleBuffer::createWithData("hello", 5), tagOf(8));
    EXPECT_TRUE(recorder->await("received@9"));
    EXPECT_EQ(test::text(*echo), "hello");
    disconnect();
    EXPECT_THAT(peer.raw(), Not(HasSubstr("hello")));
    EXPECT_EQ(peer.outcome(), "established");
}

}  // namespace
