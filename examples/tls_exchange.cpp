// A host's view of TLS: the socket that a host connect hands over is upgraded in place, and the same calls
// then carry plaintext. Every callback runs on one strand, so the members need no lock.
#include "tls_exchange.hpp"

#include <algorithm>
#include <string>

#include "auf/async_operation.hpp"
#include "auf/auf_log2.hpp"
#include "auf/call.hpp"
#include "auf/event.hpp"
#include "auf/object.hpp"
#include "auf/strand.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/host_connect.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace demo {
namespace {

using auf::AsyncTag;
using auf::IntrusivePtr;

constexpr unsigned kPatienceUs = 30'000'000;
constexpr const char kLine[] = "Hello over TLS\n";
constexpr unsigned kLineBytes = sizeof kLine - 1;

auf::LogComponent* g_log = auf::createLogComponent("demo.tls", "The example host's TLS connection", true);

class TlsClient final : public auf::Object, public vtnet::IStreamSocketDelegate {
public:
    using IStreamSocketDelegate::disconnected;
    using IStreamSocketDelegate::error;

    // Any thread. The result comes with `finished`.
    void start(int port) {
        const auto direct = auf::makeIntrusive<vtnet::StreamSocketConnectOptions>();
        direct->setProxy(vtnet::ProxyType::kNone, "", 0);
        connect_ = vtnet::connectTCPHostAsync("localhost", port, transport_, IntrusivePtr(this), nullptr,
                                              nullptr, direct, 0);
    }

    // Closes the connection on the strand and returns when that is done.
    void stop() {
        auf::Event closed;
        auf::post(transport_, [this, &closed] {
            if (socket_) socket_->disconnect();
            socket_.reset();
            connect_.reset();
            closed.post();
        });
        closed.wait();
    }

    auf::Event finished;
    bool matched = false;

private:
    void connected(const IntrusivePtr<vtnet::StreamSocket>& socket, AsyncTag* /*tag*/) override {
        socket_ = socket;
        // The name that the server's certificate must carry; certificate checking is on by default.
        socket_->startTlsAsync("localhost", nullptr);
        // Queued now, carried once the handshake has succeeded, and never in the clear.
        socket_->io()->receiveBufferAsync(reply_, nullptr);
        socket_->io()->sendBufferAsync(vtnet::SimpleBuffer::createWithData(kLine, kLineBytes), nullptr);
    }

    void tlsEstablished(AsyncTag* /*tag*/) override {
        AUF_LOG(g_log, auf::LL_Debug1, "TLS established with localhost; its certificate checked");
    }

    void bufferReceived(const IntrusivePtr<vtnet::IInputBuffer>& /*buffer*/, AsyncTag* /*tag*/) override {
        const std::string reply(reinterpret_cast<const char*>(reply_->data()), kLineBytes - 1);
        AUF_LOG(g_log, auf::LL_Debug1, "Got back \"%s\" over TLS", reply);
        std::string expected(kLine, kLineBytes - 1);
        std::reverse(expected.begin(), expected.end());
        matched = reply == expected;
        finished.post();
    }

    // 4 when the handshake failed (the certificate, say), 9 when no protocol version was agreed.
    void error(AsyncTag* /*tag*/, int code) override {
        AUF_LOG(g_log, auf::LL_Debug1, "The TLS connection failed with code %d", code);
        finished.post();
    }

    const IntrusivePtr<auf::ThreadPoolTransport> transport_ =
        auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const IntrusivePtr<vtnet::SimpleBuffer> reply_ = vtnet::SimpleBuffer::createWithSize(kLineBytes);
    IntrusivePtr<auf::AsyncOperation> connect_;
    IntrusivePtr<vtnet::StreamSocket> socket_;
};

}  // namespace

bool exchangeOverTls(int port) {
    const auto client = auf::makeIntrusive<TlsClient>();
    client->start(port);
    const bool finished = client->finished.wait(kPatienceUs);
    client->stop();
    return finished && client->matched;
}

}  // namespace demo
