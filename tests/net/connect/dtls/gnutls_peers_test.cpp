// DTLS-SRTP against GnuTLS, over a real UDP socket on loopback: we are the server to gnutls-cli and the
// client of gnutls-serv, and both sides export the same SRTP keys.
#include <winsock2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <chrono>
#include <string>
#include <vector>

#include "auf/lifecycle.hpp"
#include "tests/net/connect/dtls/dtls_host.hpp"
#include "tests/support/files.hpp"
#include "tests/support/python_peer.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::Datagram;
using test::DtlsHost;
using testing::HasSubstr;

// gnutls-serv takes no port 0.
constexpr int kGnutlsServerPort = 27600;
constexpr auto kHandshakeLimit = std::chrono::seconds(60);
constexpr std::size_t kServerRandomOffset = 27;  // record and handshake headers, then the version
constexpr std::size_t kRandomLength = 32;

// Runs gnutls-cli against our port and leaves its output in NAME.out; NAME is the third argument.
constexpr std::string_view kClientScript = R"(
import os, subprocess, sys
port, priority, name = sys.argv[1], sys.argv[2], sys.argv[3]
result = subprocess.run(["gnutls-cli", "--udp", "-p", port, "127.0.0.1", "--insecure",
                         "--srtp-profiles=SRTP_AES128_CM_HMAC_SHA1_80", "--priority=" + priority,
                         "--keymatexport=EXTRACTOR-dtls_srtp", "--keymatexportsize=60"],
                        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
with open(name + ".out.tmp", "w") as out:
    out.write(result.stdout + result.stderr)
os.rename(name + ".out.tmp", name + ".out")
)";

// Runs gnutls-serv with a certificate of its own, and says in NAME.ready that it listens, with the SHA-256
// hash of that certificate. gnutls-serv prints no keys, so once the test has written the server random to
// NAME.random, the script derives the exported keys from the master secret that GnuTLS logs (RFC 5705 with
// the SHA-256 PRF of DTLS 1.2) into NAME.out, and ends the server.
constexpr std::string_view kServerScript = R"(
import hashlib, hmac, os, subprocess, sys, time
port, priority = sys.argv[1], sys.argv[2]

def openssl(*arguments):
    subprocess.run(["openssl", *arguments], capture_output=True, check=True, timeout=60)

def await_file(name):
    end = time.monotonic() + 60
    while not os.path.exists(name):
        if time.monotonic() > end:
            sys.exit(name + " never came")
        time.sleep(0.02)
    with open(name) as file:
        return file.read().strip()

openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.pem",
        "-subj", "/CN=gnutls", "-days", "1")
openssl("x509", "-in", "server.pem", "-outform", "DER", "-out", "server.der")
with open("server.der", "rb") as der:
    certificate_hash = hashlib.sha256(der.read()).hexdigest()

environment = dict(os.environ, SSLKEYLOGFILE="gnutls_server.keys")
log = open("gnutls_server.serv", "w")
server = subprocess.Popen(["gnutls-serv", "--udp", "-p", port, "--x509certfile=server.pem",
                           "--x509keyfile=server.key", "--srtp-profiles=SRTP_AES128_CM_HMAC_SHA1_80",
                           "--priority=" + priority], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                          env=environment)
try:
    end = time.monotonic() + 60
    while "IPv4" not in open("gnutls_server.serv").read() or "done" not in open("gnutls_server.serv").read():
        if time.monotonic() > end or server.poll() is not None:
            sys.exit("gnutls-serv did not listen: " + open("gnutls_server.serv").read())
        time.sleep(0.02)
    publish("ready", certificate_hash)

    server_random = bytes.fromhex(await_file("gnutls_server.random"))
    keys = await_file("gnutls_server.keys").split()
    client_random, master_secret = bytes.fromhex(keys[1]), bytes.fromhex(keys[2])
    seed = b"EXTRACTOR-dtls_srtp" + client_random + server_random
    material, a = b"", seed
    while len(material) < 60:
        a = hmac.new(master_secret, a, hashlib.sha256).digest()
        material += hmac.new(master_secret, a + seed, hashlib.sha256).digest()
    publish("out", material[:60].hex())
finally:
    server.terminate()
    server.wait(timeout=30)
)";

class GnutlsPeers : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(auf::init());
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        cert_ = test::makeCert("CN=vantrel");
        ASSERT_NE(cert_, nullptr);
    }
    static void TearDownTestSuite() {
        vtnet::destroyCert(cert_);
        WSACleanup();
        auf::stop();
    }

    void SetUp() override {
        socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        ASSERT_NE(socket_, INVALID_SOCKET);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        int length = sizeof local;
        ASSERT_EQ(getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length), 0);
        port_ = ntohs(local.sin_port);
    }
    void TearDown() override { closesocket(socket_); }

    // Steps `host` with each datagram that arrives, or with nothing after a short wait, and sends what comes
    // out to `peer`; a server learns its peer from the first datagram. Every datagram that arrives is given
    // to `seen`.
    template <typename Seen>
    void handshake(DtlsHost& host, sockaddr_in peer, Seen seen) {
        auto send = [&](const std::vector<Datagram>& flight) {
            for (const Datagram& datagram : flight) {
                ASSERT_EQ(sendto(socket_, reinterpret_cast<const char*>(datagram.data()),
                                 static_cast<int>(datagram.size()), 0, reinterpret_cast<sockaddr*>(&peer),
                                 sizeof peer),
                          static_cast<int>(datagram.size()));
            }
        };
        if (!host.server) send(host.step(nullptr));
        const auto end = std::chrono::steady_clock::now() + kHandshakeLimit;
        std::vector<std::uint8_t> buffer(65536);
        while (!host.done() && host.result != vtnet::VTNET_DTLS_ERROR &&
               std::chrono::steady_clock::now() < end) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(socket_, &readable);
            timeval wait{0, static_cast<long>(test::kDtlsIdleStepUs)};
            if (select(0, &readable, nullptr, nullptr, &wait) != 1) {
                if (host.server && peer.sin_port == 0) continue;
                send(host.step(nullptr));
                continue;
            }
            sockaddr_in from{};
            int fromLength = sizeof from;
            const int received =
                recvfrom(socket_, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (received <= 0) continue;  // such as a port that was not yet listening
            if (host.server) peer = from;
            const Datagram datagram(buffer.begin(), buffer.begin() + received);
            seen(datagram);
            send(host.step(&datagram));
        }
        ASSERT_TRUE(host.done()) << "result " << host.result;
    }

    // We are the server of gnutls-cli, which prints the keys it exported.
    void serveGnutlsClient(const std::string& priority, const std::string& version) {
        DtlsHost server(true, cert_);
        ASSERT_NE(server.session, nullptr);
        const std::string name = "gnutls_client_" + version;
        test::PythonPeer client(name, kClientScript, std::to_string(port_) + " " + priority + " " + name);
        handshake(server, sockaddr_in{}, [](const Datagram&) {});
        const std::string output = client.awaitFile("out");
        EXPECT_THAT(output, HasSubstr("- SRTP profile: SRTP_AES128_CM_HMAC_SHA1_80"));
        EXPECT_THAT(output, HasSubstr("(" + version + "-X.509)"));
        const vtnet::DtlsSrtpParameters parameters = test::srtpParameters(server.session);
        EXPECT_EQ(parameters.srtpProfileId, 1);
        EXPECT_THAT(output, HasSubstr("- Key material: " + test::hex(parameters.keyingMaterial,
                                                                     sizeof parameters.keyingMaterial)));
        // gnutls-cli sends no certificate of its own.
        EXPECT_EQ(vtnet::tlsGetPeerCert(server.session), nullptr);
    }

    static inline vtnet::X509Cert* cert_ = nullptr;
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

TEST_F(GnutlsPeers, ServeGnutlsCli) { serveGnutlsClient("NORMAL", "DTLS1.2"); }

TEST_F(GnutlsPeers, ServeGnutlsCliOverDtls10) {
    serveGnutlsClient("NORMAL:-VERS-ALL:+VERS-DTLS1.0", "DTLS1.0");
}

TEST_F(GnutlsPeers, ConnectToGnutlsServ) {
    test::PythonPeer server("gnutls_server", kServerScript,
                            std::to_string(kGnutlsServerPort) + " NORMAL:-CIPHER-ALL:+AES-128-GCM");
    const std::string serverCertHash = server.awaitFile("ready");
    ASSERT_FALSE(serverCertHash.empty());

    DtlsHost client(false, cert_);
    ASSERT_NE(client.session, nullptr);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(kGnutlsServerPort);
    std::string serverRandom;
    handshake(client, peer, [&](const Datagram& datagram) {
        if (datagram.size() >= kServerRandomOffset + kRandomLength && datagram[0] == 22 &&
            datagram[13] == 2) {
            serverRandom = test::hex(datagram.data() + kServerRandomOffset, kRandomLength);
        }
    });
    ASSERT_FALSE(serverRandom.empty());
    test::writeFile("gnutls_server.random.tmp", serverRandom);
    std::filesystem::rename("gnutls_server.random.tmp", "gnutls_server.random");

    const vtnet::DtlsSrtpParameters parameters = test::srtpParameters(client.session);
    EXPECT_EQ(parameters.srtpProfileId, 1);
    EXPECT_EQ(server.awaitFile("out"),
              test::hex(parameters.keyingMaterial, sizeof parameters.keyingMaterial));
    EXPECT_EQ(test::peerCertHash(client.session), serverCertHash);
}

}  // namespace
