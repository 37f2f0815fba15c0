// 1200-byte datagrams on loopback, counted where they arrive, through the library's UDP sockets and through
// Asio's.
//
// Both sides run the same protocol: the receiver checks that each datagram is the next in sequence, and
// acknowledges every kAckEvery with its count; the sender keeps at most kWindow datagrams unacknowledged, so
// no socket buffer overflows and a missing datagram is a fault. Ours run on a strand of the normal-priority
// pool per socket, the receiver with kReceivesPending buffers lent; Asio's make blocking calls, each socket
// on a thread of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "auf/call.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "auf/strand.hpp"
#include "bench/net_bench.hpp"
#include "vtnet/address.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/datagram_socket.hpp"

namespace bench {
namespace {

using auf::AsyncTag;
using auf::IntrusivePtr;
using vtnet::SimpleBuffer;

// The datagrams of the UDP cases: kDatagramBytes, with the sequence number in the first eight bytes and the
// last. The receiver acknowledges every kAckEvery datagrams with the count it has had; the sender keeps at
// most kWindow unacknowledged, which a socket's default receive buffer holds many times over.
constexpr unsigned kDatagramBytes = 1200;
constexpr std::uint64_t kAckEvery = 8;
constexpr std::uint64_t kWindow = 32;
// Receives that our receiver keeps pending.
constexpr unsigned kReceivesPending = 4;

void writeDatagram(unsigned char* data, std::uint64_t sequence) {
    std::memcpy(data, &sequence, sizeof sequence);
    data[kDatagramBytes - 1] = static_cast<unsigned char>(sequence);
}

bool isDatagram(const unsigned char* data, std::size_t bytes, std::uint64_t sequence) {
    std::uint64_t carried = 0;
    if (bytes != kDatagramBytes) return false;
    std::memcpy(&carried, data, sizeof carried);
    return carried == sequence && data[kDatagramBytes - 1] == static_cast<unsigned char>(sequence);
}

// Datagrams per wait of the benchmark's thread.
constexpr std::int64_t kDatagramBatch = 256;
// Room for any datagram, so that none is truncated.
constexpr unsigned kReceiveBytes = 2048;
// Sent datagrams and acknowledgements each take a buffer of a ring, which they leave before it comes round:
// a datagram has been acknowledged by then, and an acknowledgement overtaken by kWindow / kAckEvery others.
constexpr std::uint64_t kSendRing = 2 * kWindow;
constexpr std::uint64_t kAckRing = 2 * kWindow / kAckEvery;
constexpr unsigned kAcksPending = 2;

std::uint64_t readCount(const unsigned char* data) {
    std::uint64_t count = 0;
    std::memcpy(&count, data, sizeof count);
    return count;
}

std::vector<IntrusivePtr<SimpleBuffer>> buffers(std::size_t count, unsigned size) {
    std::vector<IntrusivePtr<SimpleBuffer>> made;
    made.reserve(count);
    for (std::size_t i = 0; i < count; ++i) made.push_back(SimpleBuffer::createWithSize(size));
    return made;
}

// One of our UDP sockets, bound to loopback. Until it is bound it reports to `setup`; afterwards a failure
// is a fault of the run.
class OurUdpEnd : public auf::Object, public vtnet::IDatagramSocketDelegate {
public:
    using IDatagramSocketDelegate::error;

    OurUdpEnd(Progress& setup, Progress& run) : run_(run), setup_(setup) {}

    void bound(const IntrusivePtr<vtnet::DatagramSocket>& socket, AsyncTag* /*tag*/) override {
        socket_ = socket;
        address_ = socket->localAddress();
        onBound();
        setup_.count();
    }
    void error(AsyncTag* /*tag*/, int code) override {
        setup_.fail("a UDP socket failed with code " + std::to_string(code));
    }
    void error(AsyncTag* /*tag*/) override { run_.fail("a datagram could not be sent or received"); }

    // Closes the socket; the delegate hears nothing more.
    void close() {
        if (socket_) socket_->clearDelegate();
        socket_.reset();
    }

    IntrusivePtr<vtnet::Address> address_;
    IntrusivePtr<vtnet::Address> peer_;

protected:
    virtual void onBound() = 0;
    // Lends each buffer to a receive of its own.
    void lend(const std::vector<IntrusivePtr<SimpleBuffer>>& buffers) {
        for (const auto& buffer : buffers) socket_->addInputBuffer(buffer, SimpleBuffer::tag(buffer));
    }

    Progress& run_;
    IntrusivePtr<vtnet::DatagramSocket> socket_;

private:
    Progress& setup_;
};

class OurUdpReceiver final : public OurUdpEnd {
public:
    using OurUdpEnd::OurUdpEnd;

    void packetReceived(const IntrusivePtr<vtnet::IInputBuffer>& buffer, unsigned bytes,
                        const IntrusivePtr<vtnet::Address>& /*source*/, AsyncTag* tag) override {
        if (!isDatagram(static_cast<SimpleBuffer*>(tag)->data(), bytes, received_)) {
            return run_.fail("a datagram was lost, reordered or damaged");
        }
        socket_->addInputBuffer(buffer, tag);
        if (++received_ % kAckEvery == 0) {
            const IntrusivePtr<SimpleBuffer>& ack = acks_[received_ / kAckEvery % kAckRing];
            std::memcpy(ack->data(), &received_, sizeof received_);
            socket_->sendtoAsync(peer_, ack, nullptr);
        }
        run_.count();
    }

private:
    void onBound() override { lend(receives_); }

    const std::vector<IntrusivePtr<SimpleBuffer>> receives_ = buffers(kReceivesPending, kReceiveBytes);
    const std::vector<IntrusivePtr<SimpleBuffer>> acks_ = buffers(kAckRing, sizeof(std::uint64_t));
    std::uint64_t received_ = 0;
};

// On its own transport.
class OurUdpSender final : public OurUdpEnd {
public:
    using OurUdpEnd::OurUdpEnd;

    void topUp() {
        while (static_cast<std::int64_t>(sent_) < run_.goal() && sent_ - acked_ < kWindow) {
            const IntrusivePtr<SimpleBuffer>& datagram = datagrams_[sent_ % kSendRing];
            writeDatagram(datagram->data(), sent_++);
            socket_->sendtoAsync(peer_, datagram, nullptr);
        }
    }

    void packetReceived(const IntrusivePtr<vtnet::IInputBuffer>& buffer, unsigned bytes,
                        const IntrusivePtr<vtnet::Address>& /*source*/, AsyncTag* tag) override {
        if (bytes != sizeof acked_) return run_.fail("a wrong acknowledgement came");
        acked_ = std::max(acked_, readCount(static_cast<SimpleBuffer*>(tag)->data()));
        socket_->addInputBuffer(buffer, tag);
        topUp();
    }

private:
    void onBound() override { lend(acks_); }

    const std::vector<IntrusivePtr<SimpleBuffer>> datagrams_ = buffers(kSendRing, kDatagramBytes);
    const std::vector<IntrusivePtr<SimpleBuffer>> acks_ = buffers(kAcksPending, kReceiveBytes);
    std::uint64_t sent_ = 0;
    std::uint64_t acked_ = 0;
};

void udpVantrel(benchmark::State& state) {
    Progress setup;
    Progress run;
    const auto receiverStrand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const auto senderStrand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const auto receiver = auf::makeIntrusive<OurUdpReceiver>(setup, run);
    const auto sender = auf::makeIntrusive<OurUdpSender>(setup, run);
    setup.extend(2);
    const auto loopback = vtnet::Address::fromString("127.0.0.1", 0);
    const auto receiving = vtnet::bindUDPAsync(loopback, receiverStrand, receiver, nullptr);
    const auto sending = vtnet::bindUDPAsync(loopback, senderStrand, sender, nullptr);
    if (const std::string fault = setup.await("a UDP socket was not bound"); !fault.empty()) {
        state.SkipWithError(fault.c_str());
    } else {
        receiver->peer_ = sender->address_;
        sender->peer_ = receiver->address_;
        runBatches(state, run, kDatagramBatch, "datagrams were lost",
                   [&] { auf::post(senderStrand, [sender] { sender->topUp(); }); });
        state.SetBytesProcessed(state.iterations() * kDatagramBytes);
    }
    receiver->close();
    sender->close();
    drainStrands(receiverStrand, senderStrand);
}
BENCHMARK(udpVantrel)->Name("udp/vantrel")->UseRealTime();

// The same two sockets in Asio, with the same protocol, through blocking calls, which outran Asio's
// asynchronous ones here: a thread of the receiver's receives, checks and acknowledges, and the benchmark's
// thread sends, waiting for an acknowledgement whenever the window is full.
void udpAsio(benchmark::State& state) {
    using ReceiveTimeout = asio::detail::socket_option::integer<SOL_SOCKET, SO_RCVTIMEO>;
    const ReceiveTimeout timeout(static_cast<int>(std::chrono::milliseconds(kNetPatience).count()));
    asio::io_context context;
    asio::ip::udp::socket receiver(context, {asio::ip::address_v4::loopback(), 0});
    asio::ip::udp::socket sender(context, {asio::ip::address_v4::loopback(), 0});
    receiver.set_option(timeout);
    sender.set_option(timeout);
    const asio::ip::udp::endpoint receiverEndpoint = receiver.local_endpoint();
    const asio::ip::udp::endpoint senderEndpoint = sender.local_endpoint();
    Progress run;
    std::atomic<bool> stopping = false;
    std::thread receiving([&] {
        unsigned char data[kReceiveBytes];
        asio::ip::udp::endpoint source;
        asio::error_code error;
        for (std::uint64_t received = 0;;) {
            const std::size_t bytes = receiver.receive_from(asio::buffer(data), source, 0, error);
            if (stopping) return;
            if (error || !isDatagram(data, bytes, received)) {
                return run.fail("a datagram was lost, reordered or damaged");
            }
            if (++received % kAckEvery == 0) {
                receiver.send_to(asio::buffer(&received, sizeof received), senderEndpoint, 0, error);
            }
            run.count();
        }
    });

    unsigned char datagram[kDatagramBytes];
    std::uint64_t sent = 0;
    std::uint64_t acked = 0;
    runBatches(state, run, kDatagramBatch, "datagrams were lost", [&] {
        asio::error_code error;
        while (static_cast<std::int64_t>(sent) < run.goal() && !error) {
            if (sent - acked < kWindow) {
                writeDatagram(datagram, sent++);
                sender.send_to(asio::buffer(datagram, kDatagramBytes), receiverEndpoint, 0, error);
                continue;
            }
            unsigned char ack[kReceiveBytes];
            asio::ip::udp::endpoint source;
            if (sender.receive_from(asio::buffer(ack), source, 0, error) != sizeof acked) {
                return run.fail("a wrong acknowledgement came, or none");
            }
            acked = std::max(acked, readCount(ack));
        }
        if (error) run.fail("Asio: " + error.message());
    });
    state.SetBytesProcessed(state.iterations() * kDatagramBytes);
    // An empty datagram wakes the receiver to see that it is done.
    stopping = true;
    asio::error_code ignored;
    sender.send_to(asio::buffer(datagram, 0), receiverEndpoint, 0, ignored);
    receiving.join();
}
BENCHMARK(udpAsio)->Name("udp/asio")->UseRealTime();

}  // namespace
}  // namespace bench
