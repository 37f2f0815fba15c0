// The credential cache of the TLS backend: keyed by server and protocol versions, and gone after shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "net/connect/tls/tls_backend.hpp"
#include "net/socket/connect_shutdown.hpp"
#include "tests/net/connect/tls/socket_pipe.hpp"
#include "tests/net/connect/tls/tls_peers.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/tls.hpp"

namespace {

using vtnet::TlsVersion;

// This initialiser runs with the program's statics, ahead of the tests, and googletest takes
// ownership of the environment, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const g_peers = testing::AddGlobalTestEnvironment(new test::TlsPeers);

constexpr const char* kReused = "tlsCreate: credential of an earlier session";

class TlsSessionCache : public test::RuntimeTest {};

// Whole lines must match, so a line that merely contains the text is not counted.
std::ptrdiff_t reuses(const test::LogCapture& log) {
    const auto lines = log.texts();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line == kReused; });
}

TEST_F(TlsSessionCache, ServesOnlyTheVersionsThatACredentialWasMadeFor) {
    const test::Override reuse(vtnet::g_configTlsSessionReuse, true);
    const test::TlsServer server("server", test::TlsPeers::served(test::ServerCertificate::kGood));
    ASSERT_NE(server.port(), 0);
    {
        // This session completes its handshake and is destroyed before the log capture starts, so
        // none of its lines enter the counts below.
        test::SocketPipe pipe(server.port());
        vtnet::TlsSession* const session =
            vtnet::tlsCreate(false, &pipe, TlsVersion::kTls12Only, "localhost", server.port());
        EXPECT_EQ(test::handshake(session, pipe), vtnet::VTNET_TLS_OK);
        vtnet::tlsDestroy(session);
    }
    const test::LogCapture log("vtnet");
    // No handshake takes place, so the count rests on what creating and destroying a session logs.
    // The pipe reaches the real server whatever host and port are passed.
    const auto createAndDestroy = [&](TlsVersion version, const char* host, int port) {
        test::SocketPipe unused(server.port());
        vtnet::tlsDestroy(vtnet::tlsCreate(false, &unused, version, host, port));
    };
    createAndDestroy(TlsVersion::kTls12Only, "localhost", server.port());
    EXPECT_EQ(reuses(log), 1);
    // Each of these four differs from the call that hit in one part: version, version, port, then
    // host. The count must stay at 1.
    createAndDestroy(TlsVersion::kTls10To12, "localhost", server.port());
    createAndDestroy(TlsVersion::kTls11Only, "localhost", server.port());
    createAndDestroy(TlsVersion::kTls12Only, "localhost", server.port() + 1);
    createAndDestroy(TlsVersion::kTls12Only, "127.0.0.1", server.port());
    EXPECT_EQ(reuses(log), 1);

    // Then sessions neither find nor keep credentials, and the library's stop does not wait for the cache.
    vtnet::internal::shutdownTlsBackend();
    // The same arguments hit before the shutdown.
    createAndDestroy(TlsVersion::kTls12Only, "localhost", server.port());
    EXPECT_EQ(reuses(log), 1);
}

}  // namespace
