// TCP on loopback, through the library's stream sockets and through Asio: 1-byte round trips, 64 KiB
// buffers one way, and round trips spread over many open connections.
//
// Each side of ours runs on a strand of the normal-priority pool, as a host's would; Asio's sockets are
// asynchronous on one io_context served by one thread, its usual form for many sockets in one process.
// Both disable Nagle's algorithm, as a latency-minded user does. Each side runs a batch of operations in
// its own callbacks, and the benchmark's thread waits for the batch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio.hpp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/call.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "auf/strand.hpp"
#include "bench/net_bench.hpp"
#include "vtnet/address.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace bench {
namespace {

using auf::AsyncTag;
using auf::IntrusivePtr;
using vtnet::SimpleBuffer;

// Round trips per wait of the benchmark's thread.
constexpr std::int64_t kRoundTripBatch = 32;
// Buffers per wait in the bulk cases, and how many each side has handed over at once.
constexpr std::int64_t kBulkBatch = 16;
constexpr unsigned kBulkInFlight = 2;

IntrusivePtr<vtnet::StreamSocketOptions> noDelay() {
    auto options = auf::makeIntrusive<vtnet::StreamSocketOptions>();
    options->setNoDelayEnabled(true);
    return options;
}

// One end of one of our connections. Until the connection is up it reports to `setup`; afterwards any
// failure or end of the connection is a fault of the run.
class OurEnd : public auf::Object, public vtnet::IStreamSocketDelegate {
public:
    using IStreamSocketDelegate::disconnected;
    using IStreamSocketDelegate::error;

    OurEnd(Progress& setup, Progress& run) : run_(run), setup_(setup) {}

    void connected(const IntrusivePtr<vtnet::StreamSocket>& socket, AsyncTag* /*tag*/) override {
        socket_ = socket;
        io_ = socket->io();
        onConnected();
        setup_.count();
    }
    void error(AsyncTag* /*tag*/, int code) override {
        setup_.fail("a socket failed with code " + std::to_string(code));
        run_.fail("a socket failed with code " + std::to_string(code));
    }
    void peerClosed(AsyncTag* /*tag*/) override { run_.fail("the peer closed the connection"); }
    void disconnected(AsyncTag* /*tag*/) override { run_.fail("the connection ended"); }

    // Closes the socket; the delegate hears nothing more.
    void close() {
        if (socket_) socket_->clearDelegate();
        io_.reset();
        socket_.reset();
    }

protected:
    virtual void onConnected() {}

    Progress& run_;
    IntrusivePtr<vtnet::ISocketIO> io_;

private:
    Progress& setup_;
    IntrusivePtr<vtnet::StreamSocket> socket_;
};

// The accepted end of a round-trip connection: sends back each byte, receiving the next into the other
// buffer meanwhile.
class OurEcho final : public OurEnd {
public:
    using OurEnd::OurEnd;

    void bufferReceived(const IntrusivePtr<vtnet::IInputBuffer>& /*buffer*/, AsyncTag* tag) override {
        const bool first = tag == SimpleBuffer::tag(buffers_[0]);
        io_->receiveBufferAsync(buffers_[first ? 1 : 0], SimpleBuffer::tag(buffers_[first ? 1 : 0]));
        io_->sendBufferAsync(buffers_[first ? 0 : 1], nullptr);
    }

private:
    void onConnected() override { io_->receiveBufferAsync(buffers_[0], SimpleBuffer::tag(buffers_[0])); }

    IntrusivePtr<SimpleBuffer> buffers_[2] = {SimpleBuffer::createWithSize(1),
                                              SimpleBuffer::createWithSize(1)};
};

// The connecting end of a round-trip connection: sends a byte, checks the one that comes back, and then
// has the next pinger in its ring go on, while the batch lasts. On the client transport.
class OurPinger final : public OurEnd {
public:
    using OurEnd::OurEnd;

    void ping() {
        io_->receiveBufferAsync(reply_, nullptr);
        request_->data()[0] = static_cast<unsigned char>(sent_);
        io_->sendBufferAsync(request_, nullptr);
    }

    void bufferReceived(const IntrusivePtr<vtnet::IInputBuffer>& /*buffer*/, AsyncTag* /*tag*/) override {
        if (reply_->data()[0] != static_cast<unsigned char>(sent_))
            return run_.fail("a wrong byte came back");
        ++sent_;
        if (run_.count()) next_->ping();
    }

    OurPinger* next_ = this;

private:
    IntrusivePtr<SimpleBuffer> request_ = SimpleBuffer::createWithSize(1);
    IntrusivePtr<SimpleBuffer> reply_ = SimpleBuffer::createWithSize(1);
    std::uint64_t sent_ = 0;
};

// The sending end of a bulk connection: keeps kBulkInFlight buffers of the pattern queued while the batch
// lasts. On the client transport.
class OurBulkSender final : public OurEnd {
public:
    using OurEnd::OurEnd;

    void topUp() {
        while (queued_ < kBulkInFlight && static_cast<std::int64_t>(sent_) < run_.goal()) {
            const IntrusivePtr<SimpleBuffer>& buffer = buffers_[sent_ % kBulkInFlight];
            std::memcpy(buffer->data(), pattern().of(sent_), kBulkBytes);
            ++sent_;
            ++queued_;
            io_->sendBufferAsync(buffer, nullptr);
        }
    }

    void bufferSent(const IntrusivePtr<vtnet::IOutputBuffer>& /*buffer*/, AsyncTag* /*tag*/) override {
        --queued_;
        topUp();
    }

private:
    IntrusivePtr<SimpleBuffer> buffers_[kBulkInFlight] = {SimpleBuffer::createWithSize(kBulkBytes),
                                                          SimpleBuffer::createWithSize(kBulkBytes)};
    std::uint64_t sent_ = 0;
    unsigned queued_ = 0;
};

// The receiving end of a bulk connection: keeps kBulkInFlight whole-buffer receives queued and checks each
// buffer as it completes.
class OurBulkReceiver final : public OurEnd {
public:
    using OurEnd::OurEnd;

    void bufferReceived(const IntrusivePtr<vtnet::IInputBuffer>& buffer, AsyncTag* tag) override {
        if (!pattern().matches(static_cast<SimpleBuffer*>(tag)->data(), received_++)) {
            return run_.fail("a buffer arrived with wrong bytes");
        }
        io_->receiveBufferAsync(buffer, tag);
        run_.count();
    }

private:
    void onConnected() override {
        for (const auto& buffer : buffers_) io_->receiveBufferAsync(buffer, SimpleBuffer::tag(buffer));
    }

    IntrusivePtr<SimpleBuffer> buffers_[kBulkInFlight] = {SimpleBuffer::createWithSize(kBulkBytes),
                                                          SimpleBuffer::createWithSize(kBulkBytes)};
    std::uint64_t received_ = 0;
};

// Our listening socket, which accepts every connection with a new end of type Server.
template <typename Server>
class OurAcceptor final : public auf::Object, public vtnet::IStreamSocketDelegate {
public:
    using IStreamSocketDelegate::error;

    OurAcceptor(Progress& setup, Progress& run) : setup_(setup), run_(run) {}

    void listening(const IntrusivePtr<vtnet::Address>& address, AsyncTag* /*tag*/) override {
        address_ = address;
        setup_.count();
    }
    void incomingConnection(const IntrusivePtr<vtnet::IStreamSocketListener>& listener,
                            AsyncTag* /*tag*/) override {
        auto server = auf::makeIntrusive<Server>(setup_, run_);
        {
            const std::lock_guard lock(mutex_);
            servers_.push_back(server);
        }
        listener->accept(server, nullptr);
    }
    void error(AsyncTag* /*tag*/, int code) override {
        setup_.fail("the listening failed with code " + std::to_string(code));
    }

    IntrusivePtr<vtnet::Address> address_;
    std::mutex mutex_;
    std::vector<IntrusivePtr<Server>> servers_;

private:
    Progress& setup_;
    Progress& run_;
};

// `count` connections between a listening socket of ours and our connects, their clients on one strand
// and their servers on another.
template <typename Client, typename Server>
class OurConnections {
public:
    explicit OurConnections(int count) {
        setup_.extend(1);
        listening_ = vtnet::listenTCPAsyncEx(vtnet::Address::fromString("127.0.0.1", 0), serverStrand_,
                                             acceptor_, nullptr, noDelay(), 0);
        if (!(fault_ = setup_.await("the socket did not listen")).empty()) return;
        for (int i = 0; i < count; ++i) {
            clients_.push_back(auf::makeIntrusive<Client>(setup_, run_));
            setup_.extend(2);
            connects_.push_back(vtnet::connectTCPAsyncEx(vtnet::Address::any(0), acceptor_->address_,
                                                         clientStrand_, clients_.back(), nullptr, noDelay(),
                                                         0));
            if (!(fault_ = setup_.await("a connection was not made")).empty()) return;
        }
    }

    // Closes the connections a group at a time: each close posts to its strand, and a thousand posts at
    // once would take more of the global pool than the open connections leave.
    ~OurConnections() {
        const std::lock_guard lock(acceptor_->mutex_);
        auto& servers = acceptor_->servers_;
        for (std::size_t i = 0; i < std::max(clients_.size(), servers.size()); ++i) {
            if (i < clients_.size()) clients_[i]->close();
            if (i < servers.size()) servers[i]->close();
            if (i % kClosingGroup == kClosingGroup - 1) drainStrands();
        }
        listening_->cancel();
    }

    // Empty, or why the connections are not all there.
    const std::string& fault() const { return fault_; }

    Progress& run() { return run_; }
    std::vector<IntrusivePtr<Client>>& clients() { return clients_; }

    // Runs `step` on the clients' strand.
    template <typename Step>
    void onClientStrand(Step step) {
        auf::post(clientStrand_, std::move(step));
    }

private:
    static constexpr std::size_t kClosingGroup = 64;

    // Waits until both strands have run what was posted to them so far.
    void drainStrands() {
        Progress drained;
        drained.extend(2);
        auf::post(clientStrand_, [&drained] { drained.count(); });
        auf::post(serverStrand_, [&drained] { drained.count(); });
        drained.await("");
    }

    Progress setup_;
    Progress run_;
    const IntrusivePtr<auf::ThreadPoolTransport> clientStrand_ =
        auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const IntrusivePtr<auf::ThreadPoolTransport> serverStrand_ =
        auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const IntrusivePtr<OurAcceptor<Server>> acceptor_ = auf::makeIntrusive<OurAcceptor<Server>>(setup_, run_);
    IntrusivePtr<auf::AsyncOperation> listening_;
    std::vector<IntrusivePtr<auf::AsyncOperation>> connects_;
    std::vector<IntrusivePtr<Client>> clients_;
    std::string fault_;
};

// Round trips over `count` open connections, one connection after the other.
void ourRoundTrips(benchmark::State& state, int count) {
    OurConnections<OurPinger, OurEcho> connections(count);
    if (!connections.fault().empty()) return state.SkipWithError(connections.fault().c_str());
    auto& pingers = connections.clients();
    for (std::size_t i = 0; i < pingers.size(); ++i)
        pingers[i]->next_ = pingers[(i + 1) % pingers.size()].get();
    std::size_t next = 0;
    runBatches(state, connections.run(), kRoundTripBatch, "a round trip did not complete", [&] {
        // Every batch starts where the last one stopped, so that the round trips go round the ring.
        OurPinger* const first = pingers[next].get();
        next = (next + kRoundTripBatch) % pingers.size();
        connections.onClientStrand([first] { first->ping(); });
    });
}

void tcpEchoVantrel(benchmark::State& state) { ourRoundTrips(state, 1); }
BENCHMARK(tcpEchoVantrel)->Name("tcp-echo/vantrel")->UseRealTime();

// The cost of a round trip with that many connections open, each round trip on the next connection.
void scaleVantrel(benchmark::State& state) { ourRoundTrips(state, static_cast<int>(state.range(0))); }
BENCHMARK(scaleVantrel)->Name("scale/vantrel")->Arg(10)->Arg(1000)->UseRealTime();

void tcpBulkVantrel(benchmark::State& state) {
    OurConnections<OurBulkSender, OurBulkReceiver> connections(1);
    if (!connections.fault().empty()) return state.SkipWithError(connections.fault().c_str());
    OurBulkSender* const sender = connections.clients().front().get();
    runBatches(state, connections.run(), kBulkBatch, "a buffer did not arrive",
               [&] { connections.onClientStrand([sender] { sender->topUp(); }); });
    state.SetBytesProcessed(state.iterations() * kBulkBytes);
}
BENCHMARK(tcpBulkVantrel)->Name("tcp-bulk/vantrel")->UseRealTime();

// One connected pair of Asio sockets on one io_context, which one thread runs from construction to
// destruction.
class AsioConnection {
public:
    AsioConnection() {
        asio::ip::tcp::acceptor acceptor(context_, {asio::ip::address_v4::loopback(), 0});
        client_.connect(acceptor.local_endpoint());
        acceptor.accept(server_);
        client_.set_option(asio::ip::tcp::no_delay(true));
        server_.set_option(asio::ip::tcp::no_delay(true));
    }

    ~AsioConnection() {
        asio::post(context_, [this] {
            client_.close();
            server_.close();
            work_.reset();
        });
        runner_.join();
    }

    // Starts the thread; the caller's handlers are posted first.
    void run() {
        runner_ = std::thread([this] { context_.run(); });
    }

    // A handler that fails the run on an error, and otherwise calls `next` with the bytes moved.
    template <typename Next>
    auto checked(Next next) {
        return [this, next = std::move(next)](const asio::error_code& error, std::size_t bytes) mutable {
            if (error) return run_.fail("Asio: " + error.message());
            next(bytes);
        };
    }

    asio::io_context context_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    asio::ip::tcp::socket client_{context_};
    asio::ip::tcp::socket server_{context_};
    Progress run_;

private:
    std::thread runner_;
};

// The classic echo: the server reads a byte and writes it back; the client writes a byte and reads the
// reply, checks it, and goes on while the batch lasts.
class AsioEcho {
public:
    AsioEcho() {
        serve();
        connection_.run();
    }

    void ping() {
        request_ = static_cast<unsigned char>(sent_);
        asio::async_write(connection_.client_, asio::buffer(&request_, 1),
                          connection_.checked([](std::size_t) {}));
        asio::async_read(connection_.client_, asio::buffer(&reply_, 1),
                         connection_.checked([this](std::size_t) {
                             if (reply_ != static_cast<unsigned char>(sent_))
                                 return connection_.run_.fail("a wrong byte came back");
                             ++sent_;
                             if (connection_.run_.count()) ping();
                         }));
    }

private:
    void serve() {
        connection_.server_.async_read_some(
            asio::buffer(&echoed_, 1), connection_.checked([this](std::size_t) {
                asio::async_write(connection_.server_, asio::buffer(&echoed_, 1),
                                  connection_.checked([this](std::size_t) { serve(); }));
            }));
    }

    unsigned char echoed_ = 0;
    unsigned char request_ = 0;
    unsigned char reply_ = 0;
    std::uint64_t sent_ = 0;

public:
    // Last, so that its thread has ended before the memory of the pending calls goes.
    AsioConnection connection_;
};

void tcpEchoAsio(benchmark::State& state) {
    AsioEcho echo;
    runBatches(state, echo.connection_.run_, kRoundTripBatch, "a round trip did not complete",
               [&] { asio::post(echo.connection_.context_, [&] { echo.ping(); }); });
}
BENCHMARK(tcpEchoAsio)->Name("tcp-echo/asio")->UseRealTime();

// The same bulk transfer as ours: the sender keeps kBulkInFlight buffers handed over, of which Asio writes
// one at a time, and the receiver reads whole buffers and checks each.
class AsioBulk {
public:
    AsioBulk() {
        receive();
        connection_.run();
    }

    void topUp() {
        while (queued_ < kBulkInFlight && static_cast<std::int64_t>(sent_) < connection_.run_.goal()) {
            std::memcpy(buffers_[sent_ % kBulkInFlight].get(), pattern().of(sent_), kBulkBytes);
            ++sent_;
            if (++queued_ == 1) write();
        }
    }

private:
    void write() {
        const std::uint64_t index = sent_ - queued_;
        asio::async_write(connection_.client_,
                          asio::buffer(buffers_[index % kBulkInFlight].get(), kBulkBytes),
                          connection_.checked([this](std::size_t) {
                              if (--queued_ > 0) write();
                              topUp();
                          }));
    }

    void receive() {
        asio::async_read(connection_.server_, asio::buffer(received_.get(), kBulkBytes),
                         connection_.checked([this](std::size_t) {
                             if (!pattern().matches(received_.get(), count_++)) {
                                 return connection_.run_.fail("a buffer arrived with wrong bytes");
                             }
                             receive();
                             connection_.run_.count();
                         }));
    }

    std::unique_ptr<unsigned char[]> buffers_[kBulkInFlight] = {
        std::make_unique<unsigned char[]>(kBulkBytes), std::make_unique<unsigned char[]>(kBulkBytes)};
    std::unique_ptr<unsigned char[]> received_ = std::make_unique<unsigned char[]>(kBulkBytes);
    std::uint64_t sent_ = 0;
    std::uint64_t count_ = 0;
    unsigned queued_ = 0;

public:
    // Last, as in AsioEcho.
    AsioConnection connection_;
};

void tcpBulkAsio(benchmark::State& state) {
    AsioBulk bulk;
    runBatches(state, bulk.connection_.run_, kBulkBatch, "a buffer did not arrive",
               [&] { asio::post(bulk.connection_.context_, [&] { bulk.topUp(); }); });
    state.SetBytesProcessed(state.iterations() * kBulkBytes);
}
BENCHMARK(tcpBulkAsio)->Name("tcp-bulk/asio")->UseRealTime();

}  // namespace
}  // namespace bench
