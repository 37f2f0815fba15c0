/*
 * Drives a UDP exchange over loopback as a chain of callbacks on one strand: the second bind to
 * succeed starts the first send, and each arrival that was due starts the next. Because the work
 * stays on the strand, its state needs no lock; only the finished flag is read from outside.
 * Binds, buffers and datagrams are operations of the ledger, so a callback that never comes shows
 * there as one left open. The normal finish and an abort both go through end(), which may run more
 * than once.
 */
#include "soak/datagrams.hpp"

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "auf/call.hpp"
#include "auf/strand.hpp"
#include "soak/buffer.hpp"
#include "soak/pattern.hpp"
#include "vtnet/address.hpp"
#include "vtnet/datagram_socket.hpp"

namespace soak {
namespace {

using auf::AsyncTag;
using auf::IntrusivePtr;

constexpr unsigned kHeader = sizeof(std::uint64_t);
constexpr unsigned kLent = 3;

std::atomic<std::uint64_t> g_bytesChecked = 0;
std::atomic<std::uint32_t> g_nextStream = 0x10000;

// Only the addresses of these two matter: they are distinct tags that tell the sides apart, and no
// AsyncTag lives there to be read.
char g_senderTag;
char g_receiverTag;
AsyncTag* const kSender = reinterpret_cast<AsyncTag*>(&g_senderTag);
AsyncTag* const kReceiver = reinterpret_cast<AsyncTag*>(&g_receiverTag);

// Binds both sockets, then sends each datagram once the one before it has arrived. Runs on its strand.
class DatagramExchange final : public auf::Object, public vtnet::IDatagramSocketDelegate, public Task {
public:
    using IDatagramSocketDelegate::error;

    explicit DatagramExchange(const DatagramPlan& plan) : plan_(plan), random_(plan.seed) {}

    void start() {
        auf::post(strand_, [self = IntrusivePtr(this)] { self->bind(); });
    }

    // Posts the work, so that end() does not run beside a callback.
    void abort() override {
        auf::post(strand_, [self = IntrusivePtr(this)] { self->end(); });
    }

    // The acquire pairs with the release in end(), so a thread that sees true also sees what the
    // strand wrote before it.
    bool finished() const override { return finished_.load(std::memory_order_acquire); }

private:
    struct Side {
        // Nonzero while the bind is outstanding. The ledger's ids start at 1, so 0 is free to mean
        // none.
        OperationId bindOp = 0;
        IntrusivePtr<auf::AsyncOperation> bind;
        IntrusivePtr<vtnet::DatagramSocket> socket;
    };

    Side& side(AsyncTag* tag) { return tag == kSender ? sender_ : receiver_; }

    void bind() {
        for (AsyncTag* tag : {kSender, kReceiver}) {
            Side& one = side(tag);
            one.bindOp = ledger().begin(Kind::kBind);
            // Port 0 lets the system choose a free port, which bound() reads back through
            // localAddress().
            one.bind = vtnet::bindUDPAsync(vtnet::Address::fromString("127.0.0.1", 0), strand_,
                                           IntrusivePtr(this), tag);
        }
    }

    void bound(const IntrusivePtr<vtnet::DatagramSocket>& socket, AsyncTag* tag) override {
        Side& one = side(tag);
        if (!one.bindOp) {
            ledger().fault("a UDP bind reported a socket after it had ended");
            return;
        }
        ledger().end(std::exchange(one.bindOp, 0), Outcome::kDone);
        one.bind.reset();
        // end() has already run but could not cancel this bind. Running it again, with bindOp now
        // cleared, lets it set finished_ once the other side is done too.
        if (ended_) {
            socket->clearDelegate();
            end();
            return;
        }
        one.socket = socket;
        if (tag == kReceiver) {
            // Lent before any send can start, so the first datagram finds a buffer waiting.
            for (unsigned i = 0; i < kLent; ++i) lend();
            destination_ = socket->localAddress();
        }
        if (sender_.socket && receiver_.socket) send();
    }

    void error(AsyncTag* tag, int code) override {
        Side& one = side(tag);
        if (one.bindOp) {
            ledger().fault("a UDP bind on loopback failed with code " + std::to_string(code));
            ledger().end(std::exchange(one.bindOp, 0), Outcome::kFailed);
            end();
        }
        // A failed receive or send: the buffer stays with the socket, which ends it when it lets go.
    }

    void lend() {
        receiver_.socket->addInputBuffer(auf::makeIntrusive<Buffer>(Kind::kReceive, plan_.maxBytes, 0),
                                         kReceiver);
    }

    void send() {
        if (sent_ == plan_.datagrams) {
            end();
            return;
        }
        // Gives kHeader to maxBytes inclusive: with 1200, the remainder is 0 to 1192 and the size
        // 8 to 1200. maxBytes must be at least kHeader for the unsigned arithmetic to hold.
        const unsigned size = kHeader + random_() % (plan_.maxBytes - kHeader + 1);
        const auto out = auf::makeIntrusive<Buffer>(Kind::kSend, size, 0);
        const std::uint64_t number = sent_++;
        std::memcpy(out->bytes().data(), &number, kHeader);
        // The shift gives each number 65536 pattern positions of its own, more than a UDP datagram
        // can carry, so payloads of one exchange never share a stretch. Datagram 3 starts at
        // 196608.
        fillPattern(out->bytes().subspan(kHeader), stream_, number << 16);
        // Recorded before the send, so that packetReceived() finds it however soon the datagram
        // arrives. Nothing is sent again: a lost datagram keeps this operation open until end().
        inFlight_ = ledger().begin(Kind::kDatagram);
        inFlightNumber_ = number;
        sender_.socket->sendtoAsync(destination_, out, kSender);
    }

    void packetSent(const IntrusivePtr<vtnet::IOutputBuffer>& buffer, unsigned bytes,
                    AsyncTag* /*tag*/) override {
        Buffer& out = soakBuffer(buffer);
        if (bytes != out.bytes().size()) {
            ledger().fault("a datagram of " + std::to_string(out.bytes().size()) + " bytes was sent as " +
                           std::to_string(bytes));
        }
        // Ends only the buffer's operation. The datagram's own ends on arrival, and that is what
        // starts the next send.
        out.finish(Outcome::kDone);
    }

    void packetReceived(const IntrusivePtr<vtnet::IInputBuffer>& buffer, unsigned bytes,
                        const IntrusivePtr<vtnet::Address>& /*source*/, AsyncTag* /*tag*/) override {
        Buffer& in = soakBuffer(buffer);
        in.finish(Outcome::kDone);
        // After end(), a late arrival does no more than finish its buffer.
        if (!receiver_.socket) return;
        lend();
        // Stands for a datagram too short to hold a number. It equals no number sent, so the check
        // below returns before bytes - kHeader could wrap.
        std::uint64_t number = ~0ULL;
        if (bytes >= kHeader) std::memcpy(&number, in.bytes().data(), kHeader);
        if (!inFlight_ || number != inFlightNumber_) {
            ledger().fault("datagram " + std::to_string(number) + " arrived while " +
                           (inFlight_ ? std::to_string(inFlightNumber_) : std::string("none")) + " was due");
            return;
        }
        const long wrong =
            firstWrongByte(in.bytes().subspan(kHeader, bytes - kHeader), stream_, number << 16);
        if (wrong >= 0) {
            ledger().fault("datagram " + std::to_string(number) + ": byte " +
                           std::to_string(kHeader + wrong) + " of " + std::to_string(bytes) + " is wrong");
        }
        g_bytesChecked.fetch_add(bytes, std::memory_order_relaxed);
        ledger().end(std::exchange(inFlight_, 0), Outcome::kDone);
        send();
    }

    // Cancels the binds still running and closes both sockets; a datagram in flight is abandoned.
    void end() {
        for (AsyncTag* tag : {kSender, kReceiver}) {
            Side& one = side(tag);
            // When cancel() returns false, bound() or error() is still to come, so bindOp stays
            // set and holds finished_ back.
            if (one.bindOp && one.bind->cancel()) {
                ledger().end(std::exchange(one.bindOp, 0), Outcome::kCancelled);
            }
            if (one.socket) one.socket->clearDelegate();
            one.socket.reset();
        }
        if (inFlight_) ledger().end(std::exchange(inFlight_, 0), Outcome::kCancelled);
        // A bind that could not be cancelled any more reports here; bound() then lets the socket go.
        if (!sender_.bindOp && !receiver_.bindOp) finished_.store(true, std::memory_order_release);
        ended_ = true;
    }

    const DatagramPlan plan_;
    const std::uint32_t stream_ = g_nextStream.fetch_add(1);
    const IntrusivePtr<auf::ThreadPoolTransport> strand_ =
        auf::createStrand(auf::ThreadPoolPriority::kNormal);
    // Seeded from the plan, so equal plans send the same sizes.
    std::minstd_rand random_;
    Side sender_;
    Side receiver_;
    IntrusivePtr<vtnet::Address> destination_;
    unsigned sent_ = 0;
    OperationId inFlight_ = 0;
    std::uint64_t inFlightNumber_ = 0;
    bool ended_ = false;
    std::atomic<bool> finished_ = false;
};

}  // namespace

IntrusivePtr<Task> startDatagrams(const DatagramPlan& plan) {
    const auto exchange = auf::makeIntrusive<DatagramExchange>(plan);
    exchange->start();
    return exchange;
}

std::uint64_t datagramBytesChecked() { return g_bytesChecked.load(); }

}  // namespace soak
