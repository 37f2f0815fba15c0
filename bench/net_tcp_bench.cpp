// TCP on loopback, through the library's stream sockets and through Asio: 1-byte round trips, 64 KiB
// buffers one way, and round trips spread over many open connections.
//
// Each side of ours runs on a strand of the normal-priority pool, as a host's would, and runs a batch of
// operations in its own callbacks while the benchmark's thread waits for the batch. Asio's sockets make
// blocking calls on threads of their own, which outran its asynchronous calls on an io_context here. Both
// disable Nagle's algorithm, as a latency-minded user does.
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

// The bytes of the bulk cases: buffer `index` of a transfer is the kBulkBytes from byte index % 256 on, so
// that a buffer out of place, or a byte wrong within one, fails the check.
constexpr unsigned kBulkBytes = 64 * 1024;

struct Pattern {
    Pattern() {
        for (unsigned i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    }
    const unsigned char* of(std::uint64_t index) const { return bytes + index % 256; }
    bool matches(const void* data, std::uint64_t index) const {
        return std::memcmp(data, of(index), kBulkBytes) == 0;
    }

    unsigned char bytes[kBulkBytes + 256];
};

const Pattern& pattern() {
    static const Pattern kPattern;
    return kPattern;
}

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
        if (reply_->data()[0] != static_cast<unsigned char>(sent_)) {
            run_.fail("a wrong byte came back");
            return;
        }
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
        fault_ = setup_.await("the socket did not listen");
        for (int i = 0; i < count && fault_.empty(); ++i) {
            clients_.push_back(auf::makeIntrusive<Client>(setup_, run_));
            setup_.extend(2);
            connects_.push_back(vtnet::connectTCPAsyncEx(vtnet::Address::any(0), acceptor_->address_,
                                                         clientStrand_, clients_.back(), nullptr, noDelay(),
                                                         0));
            fault_ = setup_.await("a connection was not made");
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
            if (i % kClosingGroup == kClosingGroup - 1) drainStrands(clientStrand_, serverStrand_);
        }
        listening_->cancel();
        drainStrands(clientStrand_, serverStrand_);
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
    for (std::size_t i = 0; i < pingers.size(); ++i) {
        pingers[i]->next_ = pingers[(i + 1) % pingers.size()].get();
    }
    std::size_t next = 0;
    runBatches(state, connections.run(), kRoundTripBatch, "a round trip did not complete", [&] {
        // Every batch starts where the last one stopped, so that the round trips go round the ring.
        OurPinger* const first = pingers[next].get();
        next = (next + static_cast<std::size_t>(kRoundTripBatch)) % pingers.size();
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

// A connected pair of Asio's blocking sockets. A blocked receive gives up after kNetPatience, so that work
// lost on the way fails the case instead of holding it up.
struct AsioConnection {
    AsioConnection() {
        asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
        for (auto* socket : {&client, &server}) {
            socket->set_option(asio::ip::tcp::no_delay(true));
            socket->set_option(kReceiveTimeout);
        }
    }

    // Ends the server's thread, which then sees the end of the stream.
    void shutDownClient() {
        asio::error_code ignored;
        client.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }

    using ReceiveTimeout = asio::detail::socket_option::integer<SOL_SOCKET, SO_RCVTIMEO>;
    static inline const ReceiveTimeout kReceiveTimeout{
        static_cast<int>(std::chrono::milliseconds(kNetPatience).count())};

    asio::io_context context;
    asio::ip::tcp::socket client{context};
    asio::ip::tcp::socket server{context};
};

// The classic blocking echo, which is what a user picks for latency: a thread of the server's reads a byte
// and writes it back, and the benchmark's thread writes each byte and reads the reply.
void tcpEchoAsio(benchmark::State& state) {
    AsioConnection connection;
    std::thread echo([&connection] {
        unsigned char byte = 0;
        asio::error_code error;
        while (asio::read(connection.server, asio::buffer(&byte, 1), error) == 1 &&
               asio::write(connection.server, asio::buffer(&byte, 1), error) == 1) {
        }
    });
    std::uint64_t sent = 0;
    while (state.KeepRunning()) {
        const auto request = static_cast<unsigned char>(sent++);
        unsigned char reply = 0;
        asio::error_code error;
        asio::write(connection.client, asio::buffer(&request, 1), error);
        if (!error) asio::read(connection.client, asio::buffer(&reply, 1), error);
        if (error || reply != request) {
            state.SkipWithError(error ? "a round trip did not complete" : "a wrong byte came back");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    connection.shutDownClient();
    echo.join();
}
BENCHMARK(tcpEchoAsio)->Name("tcp-echo/asio")->UseRealTime();

// The same transfer with blocking calls, which outran Asio's asynchronous ones here: the benchmark's thread
// writes each buffer whole, and a thread of the receiver's reads whole buffers and checks each.
void tcpBulkAsio(benchmark::State& state) {
    AsioConnection connection;
    Progress run;
    std::thread receiver([&connection, &run] {
        const auto data = std::make_unique<unsigned char[]>(kBulkBytes);
        asio::error_code error;
        for (std::uint64_t index = 0;
             asio::read(connection.server, asio::buffer(data.get(), kBulkBytes), error) == kBulkBytes;
             ++index) {
            if (!pattern().matches(data.get(), index)) {
                run.fail("a buffer arrived with wrong bytes");
                break;
            }
            run.count();
        }
        // Unblocks a sender that would wait for room.
        connection.server.shutdown(asio::ip::tcp::socket::shutdown_both, error);
    });
    const auto data = std::make_unique<unsigned char[]>(kBulkBytes);
    std::uint64_t sent = 0;
    runBatches(state, run, kBulkBatch, "a buffer did not arrive", [&] {
        asio::error_code error;
        for (std::int64_t i = 0; i < kBulkBatch && !error; ++i) {
            std::memcpy(data.get(), pattern().of(sent++), kBulkBytes);
            asio::write(connection.client, asio::buffer(data.get(), kBulkBytes), error);
        }
        if (error) run.fail("Asio: " + error.message());
    });
    state.SetBytesProcessed(state.iterations() * kBulkBytes);
    connection.shutDownClient();
    receiver.join();
}
BENCHMARK(tcpBulkAsio)->Name("tcp-bulk/asio")->UseRealTime();

}  // namespace
}  // namespace bench
