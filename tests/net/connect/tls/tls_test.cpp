// Stream TLS through the exported functions, over a non-blocking socket, against openssl s_server.
#include "vtnet/tls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/net/connect/tls/socket_pipe.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/tls_peer.hpp"

namespace {

using test::ServerCertificate;
using test::SocketPipe;
using test::TlsServer;
using vtnet::TlsVersion;

class StreamTls : public test::WinsockTest {
protected:
    static void SetUpTestSuite() {
        WinsockTest::SetUpTestSuite();
        certificates_ = new test::TestCertificates("tls");
        trusted_ = new test::TrustedTestCa(*certificates_);
    }
    static void TearDownTestSuite() {
        delete trusted_;
        delete certificates_;
        WinsockTest::TearDownTestSuite();
    }

    void SetUp() override { ASSERT_TRUE(auf::init()); }
    void TearDown() override { auf::stop(); }

    static test::ServedCertificate served(ServerCertificate kind) { return certificates_->served(kind); }

    static test::TestCertificates* certificates_;
    static test::TrustedTestCa* trusted_;
};

test::TestCertificates* StreamTls::certificates_ = nullptr;
test::TrustedTestCa* StreamTls::trusted_ = nullptr;

TEST_F(StreamTls, CompletesAHandshakeWithATrustedServer) {
    const TlsServer server("good", served(ServerCertificate::kGood));
    ASSERT_NE(server.port(), 0);
    SocketPipe pipe(server.port());
    vtnet::TlsSession* const session =
        vtnet::tlsCreate(false, &pipe, TlsVersion::kTls10To12, "localhost", server.port());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(test::handshake(session, pipe), vtnet::VTNET_TLS_OK);
    vtnet::tlsDestroy(session);
}

}  // namespace
