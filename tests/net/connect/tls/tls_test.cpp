// Stream TLS through the exported functions, over a non-blocking socket, against servers that we did not
// write: openssl s_server, and python3's ssl module where the test must see what the client sent.
#include "vtnet/tls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/net/connect/tls/socket_pipe.hpp"
#include "tests/net/connect/tls/tls_peers.hpp"
#include "tests/support/python_peer.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/tls_peer.hpp"

namespace {

using test::hasLineWith;
using test::ServerCertificate;
using test::SocketPipe;
using test::TlsServer;
using vtnet::TlsVersion;

// These two lines are opposites: in Refusals a verifying handshake must log the first and not the
// second, and an unverified one the reverse.
constexpr const char* kRefused = "tlsHandshakeStep: Certificate verification failed";
constexpr const char* kUnchecked = "verifyServerCert: Certificate checking disabled. Succeeding.";

// unique_ptr skips the deleter for a null session. Tests declare the pipe ahead of the session, so
// the session is destroyed first, while the pipe it was given still exists.
struct SessionDeleter {
    void operator()(vtnet::TlsSession* session) const { vtnet::tlsDestroy(session); }
};
using Session = std::unique_ptr<vtnet::TlsSession, SessionDeleter>;

// A tlsCreate that fails gives an empty Session, which tests can check like a pointer.
Session create(SocketPipe& pipe, const char* host, int port, TlsVersion version = TlsVersion::kTls10To12) {
    return Session(vtnet::tlsCreate(false, &pipe, version, host, port));
}

// The certificates come into being in the environment's SetUp, after static initialisation. Code
// that runs earlier, such as the parameter list of a test suite, must not ask for them.
[[maybe_unused]] testing::Environment* const g_peers = testing::AddGlobalTestEnvironment(new test::TlsPeers);

class StreamTls : public test::RuntimeTest {
protected:
    static test::ServedCertificate served(ServerCertificate kind) { return test::TlsPeers::served(kind); }
};

// Reads until `size` bytes have come, or the session ends: what came.
std::string readAtLeast(vtnet::TlsSession* session, const SocketPipe& pipe, std::size_t size) {
    std::string received;
    char buffer[4096];
    // The result can exceed the size by part of a buffer. Asking for more than the peer sends
    // makes the loop run to the end of the session: with a size of 100 and an 11-byte message it
    // goes on until tlsRead gives something other than data or a retry.
    while (received.size() < size) {
        const int result = vtnet::tlsRead(session, buffer, sizeof buffer);
        if (result > 0) {
            received.append(buffer, static_cast<std::size_t>(result));
        } else if (result != vtnet::VTNET_TLS_RETRY_READ || !pipe.awaitReady(result)) {
            // An orderly end, an error and a wait that fails all stop here, and the caller sees
            // only the bytes so far. Tests that care which it was call tlsRead again.
            break;
        }
    }
    return received;
}

TEST_F(StreamTls, CarriesMegabytesBothWaysThroughShortWrites) {
    const TlsServer server("echo", served(ServerCertificate::kGood));
    ASSERT_NE(server.port(), 0);
    SocketPipe pipe(server.port());
    // Each flight of the handshake, and each record, then takes several writes.
    pipe.limitWrites(100);
    const Session session = create(pipe, "localhost", server.port());
    ASSERT_TRUE(session);
    ASSERT_EQ(test::handshake(session.get(), pipe), vtnet::VTNET_TLS_OK);
    // A full record of 16384 bytes still needs at least 17 writes at this limit.
    pipe.limitWrites(1000);

    // The server sends each line back reversed.
    std::string sent;
    std::string expected;
    // Each line adds 1001 bytes: 1998 lines make 1,999,998, just short of the limit, so the loop
    // ends after 1999 lines with 2,000,999 bytes.
    for (int line = 0; sent.size() < 2'000'000; ++line) {
        std::string text(1000, ' ');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('!' + (line * 7 + i) % 90);
        sent += text + "\n";
        // The newline is added after the reversal, since the server reverses the text of a line
        // and keeps its end in place.
        std::reverse(text.begin(), text.end());
        expected += text + "\n";
    }
    std::string received;
    std::size_t offset = 0;
    int largest = 0;
    char buffer[20000];
    // Writing and reading take turns. Were everything sent first, the unread echo could fill the
    // buffers until the server stopped reading, and both sides would wait for each other.
    while (received.size() < expected.size()) {
        bool moved = false;
        // Once all is sent this value stays, so the wait below goes by the result of the read.
        int wrote = vtnet::VTNET_TLS_OK;
        if (offset < sent.size()) {
            wrote = vtnet::tlsWrite(session.get(), sent.data() + offset,
                                    static_cast<unsigned>(sent.size() - offset));
            ASSERT_TRUE(wrote > 0 || wrote == vtnet::VTNET_TLS_RETRY_WRITE) << wrote;
            if (wrote > 0) {
                // A write may take only part of what is offered; the next turn offers the rest
                // from here.
                offset += static_cast<std::size_t>(wrote);
                largest = std::max(largest, wrote);
                moved = true;
            }
        }
        const int read = vtnet::tlsRead(session.get(), buffer, sizeof buffer);
        ASSERT_TRUE(read > 0 || read == vtnet::VTNET_TLS_RETRY_READ) << read;
        if (read > 0) {
            received.append(buffer, static_cast<std::size_t>(read));
            moved = true;
        }
        // Waiting is right only when neither direction moved. After progress in one, the other may
        // be ready at once.
        if (!moved) {
            ASSERT_TRUE(pipe.awaitReady(wrote == vtnet::VTNET_TLS_RETRY_WRITE ? wrote : read));
        }
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of two megabytes.
    EXPECT_TRUE(received == expected);
    // A write of more than a record takes one record's worth.
    EXPECT_EQ(largest, 16384);
}

TEST_F(StreamTls, TakesAServerFlightBeyondTheFirstInputBuffer) {
    // Thirty copies of the CA make the server's certificate message some 25 KB long.
    std::string chain;
    for (int i = 0; i < 30; ++i) chain += test::readFile(test::TlsPeers::caFile());
    test::writeFile("long_chain.pem", chain);
    test::ServedCertificate longChain = served(ServerCertificate::kGood);
    // Only the chain is replaced. The server's own certificate and key stay the good ones, so the
    // handshake is expected to pass with verification left on.
    longChain.chain = "long_chain.pem";
    const TlsServer server("long_chain", longChain);
    ASSERT_NE(server.port(), 0);
    SocketPipe pipe(server.port());
    const Session session = create(pipe, "localhost", server.port());
    EXPECT_EQ(test::handshake(session.get(), pipe), vtnet::VTNET_TLS_OK);
}

// The table holds the kind of certificate and not its files, because parameters are made before
// the environment has created any. The test body turns the kind into files with served().
struct Refusal {
    const char* name;
    ServerCertificate certificate;
};

// The fixture brings the runtime and served(), the interface brings GetParam().
class Refusals : public StreamTls, public testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, FailTheHandshakeUnlessVerificationIsOff) {
    // One server serves both turns of the loop, hence the limit of two connections.
    const TlsServer server(GetParam().name, served(GetParam().certificate), "-rev -naccept 2");
    ASSERT_NE(server.port(), 0);
    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "verifying" : "not verifying");
        // A capture for each turn keeps the refusal logged by the first out of the checks of the
        // second.
        const test::LogCapture log("vtnet");
        SocketPipe pipe(server.port());
        const Session session = create(pipe, "localhost", server.port());
        // The choice has to be made before the handshake, which is where the certificate is
        // judged.
        ASSERT_EQ(vtnet::tlsSetVerifyPeer(session.get(), verify), vtnet::VTNET_TLS_OK);
        EXPECT_EQ(test::handshake(session.get(), pipe),
                  verify ? vtnet::VTNET_TLS_ERROR : vtnet::VTNET_TLS_OK);
        const std::vector<std::string> lines = log.texts();
        // testing::Value turns the matcher into a bool, so one line demands the message in one
        // turn and its absence in the other.
        EXPECT_EQ(testing::Value(lines, hasLineWith(kRefused)), verify);
        EXPECT_EQ(testing::Value(lines, hasLineWith(kUnchecked)), !verify);
        if (verify) {
            // A failed handshake is final: neither a read, even of zero bytes, nor another attempt
            // to connect revives the session.
            EXPECT_EQ(vtnet::tlsRead(session.get(), nullptr, 0), vtnet::VTNET_TLS_ERROR);
            EXPECT_EQ(vtnet::tlsConnect(session.get()), vtnet::VTNET_TLS_ERROR);
        }
    }
}

// The name ends up in the test's name, as in
// Certificates/Refusals.FailTheHandshakeUnlessVerificationIsOff/expired, so it must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Certificates, Refusals,
                         testing::Values(Refusal{"expired", ServerCertificate::kExpired},
                                         Refusal{"wrong_name", ServerCertificate::kWrongName},
                                         Refusal{"wrong_usage", ServerCertificate::kWrongUsage},
                                         Refusal{"self_signed", ServerCertificate::kSelfSigned},
                                         Refusal{"unknown_issuer", ServerCertificate::kUnknownIssuer},
                                         Refusal{"unknown_chain",
                                                 ServerCertificate::kUnknownIssuerWithChain}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(StreamTls, ChecksNoNameWithoutAHost) {
    const TlsServer server("no_host", served(ServerCertificate::kWrongName), "-rev -naccept 2");
    ASSERT_NE(server.port(), 0);
    // Null and empty must both mean that there is no host. The cast gives the two list elements
    // one type, without which the loop would not compile.
    for (const char* host : {static_cast<const char*>(nullptr), ""}) {
        SocketPipe pipe(server.port());
        const Session session = create(pipe, host, server.port());
        // Verification was not switched off. The same kind of certificate is refused in Refusals,
        // where the host is "localhost", so it is the absent host that lets it pass.
        EXPECT_EQ(test::handshake(session.get(), pipe), vtnet::VTNET_TLS_OK);
    }
}

// A pipe for sessions that never reach one.
class NoPipe final : public vtnet::ITlsIO {
    // Failing instead of asking for a retry means that a session which did use the pipe would get
    // an error and not wait.
    int read(vtnet::TlsSession*, void*, unsigned) override { return vtnet::VTNET_TLS_ERROR; }
    int write(vtnet::TlsSession*, const void*, unsigned) override { return vtnet::VTNET_TLS_ERROR; }
};

TEST_F(StreamTls, RefusesAHostNameThatIsNotText) {
    NoPipe pipe;
    // The two escaped bytes are not valid UTF-8. The refusal comes from tlsCreate itself, before
    // any handshake.
    EXPECT_EQ(vtnet::tlsCreate(false, &pipe, TlsVersion::kTls10To12, "bad\xC0\xAFname", 443), nullptr);
}

TEST_F(StreamTls, OffersTheVersionsAskedForAndTellsAMismatch) {
    // TLS 1.1 needs the lowest security level of s_server.
    const std::string tls11 = "-rev -tls1_1 -cipher DEFAULT@SECLEVEL=0";
    // Each case pairs what the client offers with the one version the server speaks. A client for
    // 1.0 to 1.2 meets a 1.1 server and succeeds, but fails against one that speaks only 1.3.
    const struct {
        TlsVersion version;
        std::string server;
        int result;
    } cases[] = {
        {TlsVersion::kTls11Only, tls11, vtnet::VTNET_TLS_OK},
        {TlsVersion::kTls10To12, tls11, vtnet::VTNET_TLS_OK},
        {TlsVersion::kTls12Only, tls11, vtnet::VTNET_TLS_NEGOTIATION_FAILED},
        {TlsVersion::kTls11Only, "-rev -tls1_2", vtnet::VTNET_TLS_NEGOTIATION_FAILED},
        {TlsVersion::kTls10To12, "-rev -tls1_3", vtnet::VTNET_TLS_NEGOTIATION_FAILED},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server + " for version " + std::to_string(static_cast<int>(c.version)));
        // The version is fixed when a server starts, so each case has its own, named versions0 to
        // versions4.
        const TlsServer server("versions" + std::to_string(index++), served(ServerCertificate::kGood),
                               c.server);
        ASSERT_NE(server.port(), 0);
        SocketPipe pipe(server.port());
        const Session session = create(pipe, "localhost", server.port(), c.version);
        EXPECT_EQ(test::handshake(session.get(), pipe), c.result);
    }
}

// A python3 peer for what s_server cannot show. Usage: NAME MODE CERTIFICATE KEY. It listens on 127.0.0.1
// with a port of the system's choice, which it leaves in NAME.port, and serves one connection in its MODE:
// "drop" closes the connection once the client hello has come; "close" sends a line in the same segment as
// its last handshake message, then a close_notify, and leaves in NAME.result whether the client answered with
// one; "half" does the same but reads what the client sends until its close_notify, and leaves that in
// NAME.result.
constexpr const char* kPeerScript = R"(
import os, socket, ssl, sys

name, mode, certificate, key = sys.argv[1:5]

listener = socket.create_server(('127.0.0.1', 0))
listener.settimeout(60)
publish('port', str(listener.getsockname()[1]))
conn, _ = listener.accept()
conn.settimeout(60)
if mode == 'drop':
    conn.recv(1024)
    conn.close()
    sys.exit(0)

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = context.wrap_bio(incoming, outgoing, server_side=True)

def step(operation):
    # Runs the operation to its end over the connection; false when the client closed first.
    while True:
        try:
            return operation() is not None or True
        except ssl.SSLWantReadError:
            conn.sendall(outgoing.read())
            data = conn.recv(65536)
            if not data:
                return False
            incoming.write(data)

step(tls.do_handshake)
tls.write(b'last words\n')
if mode == 'half':
    try:
        tls.unwrap()
    except ssl.SSLWantReadError:
        pass
    conn.sendall(outgoing.read())
    received = b''
    while True:
        try:
            received += tls.read(65536)
        except ssl.SSLWantReadError:
            data = conn.recv(65536)
            if not data:
                publish('result', 'no close_notify after ' + received.decode())
                sys.exit(0)
            incoming.write(data)
        except ssl.SSLZeroReturnError:
            publish('result', 'close_notify after ' + received.decode())
            sys.exit(0)
conn.sendall(outgoing.read())
try:
    publish('result', 'close_notify' if step(tls.unwrap) else 'no close_notify')
except Exception as error:
    publish('result', 'no close_notify: ' + repr(error))
)";

TEST_F(StreamTls, ReportsAServerThatLeavesDuringTheHandshake) {
    const test::LogCapture log("vtnet");
    const test::ServedCertificate good = served(ServerCertificate::kGood);
    // The first "drop" names the peer's files, the second selects its mode.
    const test::PythonPeer peer("drop", kPeerScript, "drop drop " + good.certificate + " " + good.key);
    // The port file appears only once the peer listens, so the connection below cannot come too
    // early.
    const int port = std::stoi(peer.awaitFile("port"));
    SocketPipe pipe(port);
    const Session session = create(pipe, "localhost", port);
    // A connection closed without a TLS answer is a plain error and must not be taken for a
    // version mismatch.
    EXPECT_EQ(test::handshake(session.get(), pipe), vtnet::VTNET_TLS_ERROR);
    EXPECT_THAT(log.texts(), hasLineWith("tlsConnect: server disconnected"));
}

TEST_F(StreamTls, KeepsDataThatCameWithTheHandshakeAndAnswersTheServersCloseNotify) {
    const test::ServedCertificate good = served(ServerCertificate::kGood);
    const test::PythonPeer peer("close", kPeerScript, "close close " + good.certificate + " " + good.key);
    const int port = std::stoi(peer.awaitFile("port"));
    SocketPipe pipe(port);
    const Session session = create(pipe, "localhost", port);
    ASSERT_EQ(test::handshake(session.get(), pipe), vtnet::VTNET_TLS_OK);
    // The message has 11 bytes, so asking for 100 also reads past it to the server's close_notify.
    EXPECT_EQ(readAtLeast(session.get(), pipe, 100), "last words\n");
    char byte;
    // Zero marks the orderly end, and a second read must give it again.
    EXPECT_EQ(vtnet::tlsRead(session.get(), &byte, 1), 0);
    EXPECT_EQ(vtnet::tlsRead(session.get(), &byte, 1), 0);
    // The session is still alive here, so the client's close_notify was sent while reading and not
    // by tlsDestroy.
    EXPECT_EQ(peer.awaitFile("result"), "close_notify");
    // Nothing may follow the client's own close_notify.
    EXPECT_EQ(vtnet::tlsWrite(session.get(), "late", 4), vtnet::VTNET_TLS_ERROR);
}

TEST_F(StreamTls, SendsAnAlertThatMetABlockedWriteAfterThatWrite) {
    const test::ServedCertificate good = served(ServerCertificate::kGood);
    // In this mode the peer goes on reading after its close_notify, so it can report both the late
    // data and how the client ended.
    const test::PythonPeer peer("half", kPeerScript, "half half " + good.certificate + " " + good.key);
    const int port = std::stoi(peer.awaitFile("port"));
    SocketPipe pipe(port);
    const Session session = create(pipe, "localhost", port);
    ASSERT_EQ(test::handshake(session.get(), pipe), vtnet::VTNET_TLS_OK);
    const std::string late = "late words\n";
    pipe.blockWrites(true);
    EXPECT_EQ(vtnet::tlsWrite(session.get(), late.data(), static_cast<unsigned>(late.size())),
              vtnet::VTNET_TLS_RETRY_WRITE);
    // The server's close_notify asks for one back, which must not cut into the pending record.
    EXPECT_EQ(readAtLeast(session.get(), pipe, 100), "last words\n");
    pipe.blockWrites(false);
    // The retry passes the same data and reports all 11 bytes, though the record was pending since
    // the first call.
    EXPECT_EQ(vtnet::tlsWrite(session.get(), late.data(), static_cast<unsigned>(late.size())),
              static_cast<int>(late.size()));
    // The close_notify held back by the blocked write has gone out by now, so a new write fails.
    EXPECT_EQ(vtnet::tlsWrite(session.get(), late.data(), static_cast<unsigned>(late.size())),
              vtnet::VTNET_TLS_ERROR);
    // The text appears once and ahead of the close_notify. Had the alert gone first, the peer
    // would have reported nothing after it; had it cut into the record, the peer could not have
    // decrypted the text.
    EXPECT_EQ(peer.awaitFile("result"), "close_notify after " + late);
}

TEST_F(StreamTls, RejectsANullSession) {
    const test::LogCapture log("vtnet");
    EXPECT_EQ(vtnet::tlsSetVerifyPeer(nullptr, false), vtnet::VTNET_TLS_ERROR);
    EXPECT_THAT(log.texts(), hasLineWith("tlsSetVerifyPeer: invalid session"));
    // There is no result to check: the test passes if this call simply returns.
    vtnet::tlsDestroy(nullptr);
}

}  // namespace
