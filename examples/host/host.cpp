// A host of the installed library: it starts the library, logs to the console, runs a call on a thread pool,
// echoes a few bytes over loopback TCP between a listener and a client of its own, and stops the library.
// Exits with 0 only if all of that worked.
#include <cstdlib>
#include <cstring>

#include "auf/async_operation.hpp"
#include "auf/auf_log2.hpp"
#include "auf/call.hpp"
#include "auf/event.hpp"
#include "auf/lifecycle.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/text.hpp"
#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"
#include "vtnet/address.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/stream_socket.hpp"

namespace {

using auf::IntrusivePtr;

constexpr unsigned kPatienceUs = 30'000'000;
constexpr char kMessage[] = "ping";
constexpr unsigned kSize = sizeof kMessage - 1;

auf::LogComponent* g_log = auf::createLogComponent("host", "The example host", true);

// Tells the listener's callbacks from the client's.
char g_serverRole;
char g_clientRole;
auf::AsyncTag* const kServer = reinterpret_cast<auf::AsyncTag*>(&g_serverRole);
auf::AsyncTag* const kClient = reinterpret_cast<auf::AsyncTag*>(&g_clientRole);

// The delegate of the listener, the accepted socket and the client. Its callbacks all run on one strand, so
// its members need no lock.
class Echo final : public auf::Object, public vtnet::IStreamSocketDelegate {
public:
    using IStreamSocketDelegate::disconnected;
    using IStreamSocketDelegate::error;

    bool run() {
        listen_ = vtnet::listenTCPAsync(vtnet::Address::fromString("127.0.0.1", 0), strand_,
                                        IntrusivePtr(this), kServer);
        const bool finished = done_.wait(kPatienceUs);
        auf::Event closed;
        auf::post(strand_, [this, &closed] {
            for (const auto& socket : {client_, server_}) {
                if (socket) socket->disconnect();
            }
            client_.reset();
            server_.reset();
            if (listen_) listen_->cancel();
            closed.post();
        });
        closed.wait();
        return finished && matched_;
    }

private:
    void listening(const IntrusivePtr<vtnet::Address>& address, auf::AsyncTag* /*tag*/) override {
        AUF_LOG(g_log, auf::LL_Debug1, "Listening on port %d", address->port());
        connect_ = vtnet::connectTCPAsync(vtnet::Address::fromString("127.0.0.1", 0), address, strand_,
                                          IntrusivePtr(this), kClient);
    }

    void incomingConnection(const IntrusivePtr<vtnet::IStreamSocketListener>& listener,
                            auf::AsyncTag* /*tag*/) override {
        listener->accept(IntrusivePtr(this), kServer);
    }

    void connected(const IntrusivePtr<vtnet::StreamSocket>& socket, auf::AsyncTag* tag) override {
        if (tag == kServer) {
            server_ = socket;
            server_->io()->receiveBufferAsync(request_, kServer);
            return;
        }
        client_ = socket;
        client_->io()->receiveBufferAsync(reply_, kClient);
        client_->io()->sendBufferAsync(vtnet::SimpleBuffer::createWithData(kMessage, kSize), kClient);
    }

    // The server sends back what came; the client compares it with what it sent.
    void bufferReceived(const IntrusivePtr<vtnet::IInputBuffer>& /*buffer*/, auf::AsyncTag* tag) override {
        if (tag == kServer) {
            server_->io()->sendBufferAsync(vtnet::SimpleBuffer::createWithData(request_->data(), kSize),
                                           kServer);
            return;
        }
        matched_ = std::memcmp(reply_->data(), kMessage, kSize) == 0;
        AUF_LOG(g_log, auf::LL_Debug1, "The echo %s", matched_ ? "matched" : "differed");
        done_.post();
    }

    void error(auf::AsyncTag* tag, int code) override {
        AUF_LOG(g_log, auf::LL_Error, "The %s failed with %d", tag == kServer ? "server" : "client", code);
        done_.post();
    }

    const IntrusivePtr<auf::ThreadPoolTransport> strand_ =
        auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const IntrusivePtr<vtnet::SimpleBuffer> request_ = vtnet::SimpleBuffer::createWithSize(kSize);
    const IntrusivePtr<vtnet::SimpleBuffer> reply_ = vtnet::SimpleBuffer::createWithSize(kSize);
    auf::Event done_;
    bool matched_ = false;
    IntrusivePtr<auf::AsyncOperation> listen_;
    IntrusivePtr<auf::AsyncOperation> connect_;
    IntrusivePtr<vtnet::StreamSocket> server_;
    IntrusivePtr<vtnet::StreamSocket> client_;
};

bool callOnPool() {
    auf::Event ran;
    auf::post(auf::globalThreadPoolTransport2(auf::ThreadPoolPriority::kNormal), [&ran] { ran.post(); });
    return ran.wait(kPatienceUs);
}

}  // namespace

int main() {
    if (!auf::init()) return EXIT_FAILURE;
    auf::LogFactory::instance().addAppender(auf::createStdoutLogAppender());
    AUF_LOG(g_log, auf::LL_Debug1, "Started version %d.%d", VANTREL_VERSION_MAJOR, VANTREL_VERSION_MINOR);

    const bool pooled = callOnPool();
    const bool echoed = auf::makeIntrusive<Echo>()->run();
    AUF_LOG(g_log, auf::LL_Debug1, "Pool call %s, echo %s", pooled ? "ran" : "timed out",
            echoed ? "worked" : "failed");

    auf::stop();  // Waits for every object and call; the appender goes with it.
    return pooled && echoed ? EXIT_SUCCESS : EXIT_FAILURE;
}
