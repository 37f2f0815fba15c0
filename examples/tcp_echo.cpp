// A host's view of TCP: one object is the delegate of the listener, the accepted socket and the client, which
// connects by name, and all its callbacks run on one strand, so its members need no lock.
#include "tcp_echo.hpp"

#include <cstring>
#include <string>

#include "auf/async_operation.hpp"
#include "auf/auf_log2.hpp"
#include "auf/call.hpp"
#include "auf/event.hpp"
#include "auf/object.hpp"
#include "auf/strand.hpp"
#include "vtnet/address.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/host_connect.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace demo {
namespace {

using auf::AsyncTag;
using auf::IntrusivePtr;

constexpr unsigned kPatienceUs = 30'000'000;
constexpr const char kMessage[] = "Hello over loopback TCP";

auf::LogComponent* g_log = auf::createLogComponent("demo.echo", "The example host's TCP echo", true);

// The roles tell the callbacks apart: each is the tag of what it started.
char g_server;
char g_client;
AsyncTag* const kServer = reinterpret_cast<AsyncTag*>(&g_server);
AsyncTag* const kClient = reinterpret_cast<AsyncTag*>(&g_client);

class Echo final : public auf::Object, public vtnet::IStreamSocketDelegate {
public:
    using IStreamSocketDelegate::disconnected;
    using IStreamSocketDelegate::error;

    // Any thread. The result comes with `finished`.
    void start() {
        // Every system's "localhost" has this address; not every one's has ::1.
        listen_ = vtnet::listenTCPAsync(vtnet::Address::fromString("127.0.0.1", 0), transport_,
                                        IntrusivePtr(this), kServer);
    }

    // Closes everything on the strand and returns when that is done.
    void stop() {
        auf::Event closed;
        auf::post(transport_, [this, &closed] {
            if (client_) client_->disconnect();
            client_.reset();
            server_.reset();
            if (listen_) listen_->cancel();
            closed.post();
        });
        closed.wait();
    }

    auf::Event finished;
    bool matched = false;

private:
    // The client connects by name, as a host would; a loopback peer needs no proxy.
    void listening(const IntrusivePtr<vtnet::Address>& address, AsyncTag* /*tag*/) override {
        AUF_LOG(g_log, auf::LL_Debug1, "Listening on port %d; connecting to localhost", address->port());
        const auto direct = auf::makeIntrusive<vtnet::StreamSocketConnectOptions>();
        direct->setProxy(vtnet::ProxyType::kNone, "", 0);
        connect_ = vtnet::connectTCPHostAsync("localhost", address->port(), transport_, IntrusivePtr(this),
                                              kClient, nullptr, direct, 0);
    }

    void incomingConnection(const IntrusivePtr<vtnet::IStreamSocketListener>& listener,
                            AsyncTag* /*tag*/) override {
        listener->accept(IntrusivePtr(this), kServer);
    }

    void connected(const IntrusivePtr<vtnet::StreamSocket>& socket, AsyncTag* tag) override {
        if (tag == kServer) {
            server_ = socket;
            server_->io()->receiveFirstAvailableBufferAsync(request_, kServer);
            return;
        }
        client_ = socket;
        client_->io()->receiveBufferAsync(reply_, kClient);
        client_->io()->sendBufferAsync(vtnet::SimpleBuffer::createWithData(kMessage, sizeof kMessage - 1),
                                       kClient);
        AUF_LOG(g_log, auf::LL_Debug1, "Sent \"%s\"", kMessage);
    }

    // The server sends back what came.
    void firstAvailableBufferReceived(const IntrusivePtr<vtnet::IInputBuffer>& /*buffer*/, unsigned bytes,
                                      AsyncTag* /*tag*/) override {
        server_->io()->sendBufferAsync(vtnet::SimpleBuffer::createWithData(request_->data(), bytes), kServer);
        server_->io()->receiveFirstAvailableBufferAsync(request_, kServer);
    }

    void bufferReceived(const IntrusivePtr<vtnet::IInputBuffer>& /*buffer*/, AsyncTag* /*tag*/) override {
        const std::string echoed(reinterpret_cast<const char*>(reply_->data()), reply_->capacity());
        AUF_LOG(g_log, auf::LL_Debug1, "Got back \"%s\"", echoed);
        matched = echoed == kMessage;
        finished.post();
    }

    void error(AsyncTag* tag, int code) override {
        AUF_LOG(g_log, auf::LL_Debug1, "The %s failed with code %d", tag == kServer ? "listener" : "client",
                code);
        finished.post();
    }

    const IntrusivePtr<auf::ThreadPoolTransport> transport_ =
        auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const IntrusivePtr<vtnet::SimpleBuffer> request_ = vtnet::SimpleBuffer::createWithSize(256);
    const IntrusivePtr<vtnet::SimpleBuffer> reply_ = vtnet::SimpleBuffer::createWithSize(sizeof kMessage - 1);
    IntrusivePtr<auf::AsyncOperation> listen_;
    IntrusivePtr<auf::AsyncOperation> connect_;
    IntrusivePtr<vtnet::StreamSocket> server_;
    IntrusivePtr<vtnet::StreamSocket> client_;
};

}  // namespace

bool echoOverLoopback() {
    const auto echo = auf::makeIntrusive<Echo>();
    echo->start();
    const bool finished = echo->finished.wait(kPatienceUs);
    echo->stop();
    return finished && echo->matched;
}

}  // namespace demo
