// The HTTP client's TLS-first mode: a request over TLS to a server of Debian's python3 on loopback, with the
// server's certificate checked against the test CA.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"
#include "net/connect/http/http_operation.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/python_peer.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/tls_peer.hpp"
#include "vtnet/socket_options.hpp"

namespace {

using auf::IntrusivePtr;
using testing::HasSubstr;
using vtnet::internal::HttpOperation;
using vtnet::internal::HttpTlsMode;

// Usage: NAME CERTIFICATE KEY. An HTTPS server on 127.0.0.1, on a port of the system's choice that it
// leaves in NAME.port, that answers one request with 200 and leaves the request line in NAME.request.
constexpr const char* kServerScript = R"(
import http.server, os, ssl, sys

name, certificate, key = sys.argv[1:4]

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        publish('request', self.requestline + ' Host: ' + self.headers.get('Host', ''))
        body = b'hello over TLS'
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
context.maximum_version = ssl.TLSVersion.TLSv1_2
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.timeout = 60
publish('port', str(server.server_address[1]))
server.handle_request()
)";

TEST(HttpsRequest, GoesOverTlsWithTheServersCertificateChecked) {
    const test::TestCertificates certificates("certificates");
    const test::TrustedTestCa trusted(certificates);
    const test::ServedCertificate served = certificates.served(test::ServerCertificate::kGood);
    ASSERT_TRUE(auf::init());
    {
        const test::PythonPeer server("https", kServerScript,
                                      "https " + served.certificate + " " + served.key);
        const std::string port = server.awaitFile("port");
        // The operation goes to the server that the connect options name.
        const auto options = auf::makeIntrusive<vtnet::SocketConnectOptions>();
        options->setProxy(vtnet::ProxyType::kHttp, "127.0.0.1", port.empty() ? 0 : std::stoi(port));
        const auto request =
            auf::makeIntrusive<HttpOperation>(auf::createStrand(auf::ThreadPoolPriority::kNormal),
                                              HttpTlsMode::kTlsFirst, "localhost", "GET", "/hello", nullptr);
        request->start(nullptr, options, 0);
        EXPECT_TRUE(request->wait(test::kPatienceUs));
        EXPECT_EQ(request->statusCode(), 200);
        EXPECT_EQ(server.awaitFile("request"), "GET /hello HTTP/1.1 Host: localhost");
    }
    const test::LogCapture log("auf");
    auf::stop();
    EXPECT_THAT(log.texts(), test::hasLineWith("No objects were leaked"));
}

}  // namespace
