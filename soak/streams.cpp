/*
 * Runs both ends of the soak's stream traffic: an echo server on loopback, and clients that send
 * patterned messages and check each byte that returns. A Listener gives each accepted connection
 * to an EchoPeer on the same strand, while each StreamClient has a strand of its own, and callers
 * on other threads reach these objects by posting. An operation is begun in the ledger before the
 * library is asked for it, and its id is set to 0 as it ends, so a nonzero id means that it is
 * under way. After a release, buffers that are still queued are left for the library to let go.
 */
#include "soak/streams.hpp"

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/call.hpp"
#include "auf/event.hpp"
#include "auf/strand.hpp"
#include "soak/buffer.hpp"
#include "soak/pattern.hpp"
#include "vtnet/address.hpp"
#include "vtnet/host_connect.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace soak {
namespace {

using auf::AsyncTag;
using auf::IntrusivePtr;

constexpr unsigned kEchoChunk = 16 * 1024;
constexpr unsigned kWaitUs = 60'000'000;

std::atomic<std::uint64_t> g_bytesChecked = 0;
// Shared by all rounds, so each client gets its own number and with it its own pattern; bytes that
// stray from another stream show up as wrong.
std::atomic<std::uint32_t> g_nextStream = 1;

IntrusivePtr<auf::ThreadPoolTransport> newStrand() {
    return auf::createStrand(auf::ThreadPoolPriority::kNormal);
}

// The tags that tell an upgrade's and a close's callbacks from those of the buffers.
char g_tlsTag;
char g_closeTag;
// Only the address matters: it is compared with the tag that error() receives, and nothing is read
// through it.
AsyncTag* const kTlsTag = reinterpret_cast<AsyncTag*>(&g_tlsTag);
AsyncTag* const kCloseTag = reinterpret_cast<AsyncTag*>(&g_closeTag);

// Checks that the buffers of one direction come back in the order they were queued. One that the socket
// let go without a callback may be skipped only once the socket has ended, which then completes no more.
class Order {
public:
    // Called for each buffer that completes, before its operation is finished in the ledger.
    void check(const Buffer& buffer, const char* what) {
        if (buffer.sequence() != next_) {
            ledger().fault(std::string(what) + " " + std::to_string(buffer.sequence()) + " came back while " +
                           std::to_string(next_) + " was due");
        }
        // Continues from the buffer that came, not from the one that was due, so one gap is one
        // fault: when 3 comes while 2 is due, 4 is expected next.
        next_ = buffer.sequence() + 1;
    }
    // Numbers start at 0, as next_ does. A number must be taken in the order in which the buffers
    // are queued.
    unsigned issue() { return issued_++; }

private:
    unsigned next_ = 0;
    unsigned issued_ = 0;
};

// One accepted connection of the echo peer: whatever arrives goes back. Runs on the server's strand.
class EchoPeer final : public auf::Object, public vtnet::IStreamSocketDelegate {
public:
    using IStreamSocketDelegate::disconnected;
    using IStreamSocketDelegate::error;

    // Takes over the accept operation that the listener began; the peer ends it, in connected() or
    // in release().
    explicit EchoPeer(OperationId accept) : accept_(accept) {}

    // A plain flag is enough, since prune() reads it on the strand that sets it.
    bool ended() const { return ended_; }

    // With the listener's zero linger, the close is an RST.
    void reset() {
        // A close that is under way, begun by the client's end or an earlier reset, must not be
        // begun again: its id would be overwritten and that operation never ended.
        if (!socket_ || closeOp_) return;
        closeOp_ = ledger().begin(Kind::kClose);
        socket_->disconnect();
    }

    void drop() {
        // Has to be noted before release() sets accept_ to 0.
        droppedWhileAccepting_ = accept_ != 0;
        release(Outcome::kCancelled);
    }

private:
    void connected(const IntrusivePtr<vtnet::StreamSocket>& socket, AsyncTag* /*tag*/) override {
        // A stop dropped the peer while its accept was under way, which the listener's end does not undo:
        // the connection it brings has no use.
        if (std::exchange(droppedWhileAccepting_, false)) {
            // The socket is not stored, so this peer keeps no hold on it, and with the delegate
            // cleared its later events do not come here.
            socket->clearDelegate();
            return;
        }
        if (!accept_) {
            ledger().fault("an accepted connection came twice");
            return;
        }
        ledger().end(accept_, Outcome::kDone);
        accept_ = 0;
        socket_ = socket;
        receive();
    }

    // One receive is outstanding at a time. It takes whatever has arrived, up to 16 KiB, so the
    // echo pays no heed to message boundaries: a message of 40000 bytes comes in at least three
    // pieces.
    void receive() {
        const auto buffer = auf::makeIntrusive<Buffer>(Kind::kReceive, kEchoChunk, received_.issue());
        if (const auto io = socket_->io()) io->receiveFirstAvailableBufferAsync(buffer, nullptr);
    }

    void firstAvailableBufferReceived(const IntrusivePtr<vtnet::IInputBuffer>& buffer, unsigned bytes,
                                      AsyncTag* /*tag*/) override {
        Buffer& in = soakBuffer(buffer);
        received_.check(in, "an echo receive");
        // Finished before the tests below, so that a receive that completes during a close is
        // still accounted for.
        in.finish(Outcome::kDone);
        if (!socket_ || closeOp_) return;
        if (bytes == 0 || bytes > in.bytes().size()) {
            ledger().fault("an echo receive got " + std::to_string(bytes) + " bytes");
            return;
        }
        // A buffer of exactly the received size, as the one that came in may be filled only in
        // part.
        const auto out = auf::makeIntrusive<Buffer>(Kind::kSend, bytes, sent_.issue());
        std::copy_n(in.bytes().begin(), bytes, out->bytes().begin());
        if (const auto io = socket_->io()) io->sendBufferAsync(out, nullptr);
        // Asked for only after the echo is queued, so the echoes leave in the order in which the
        // bytes arrived.
        receive();
    }

    void bufferSent(const IntrusivePtr<vtnet::IOutputBuffer>& buffer, AsyncTag* /*tag*/) override {
        Buffer& out = soakBuffer(buffer);
        sent_.check(out, "an echo send");
        out.finish(Outcome::kDone);
    }

    // The client has sent all: close after the echoes that are queued.
    void peerClosed(AsyncTag* /*tag*/) override {
        if (!socket_ || closeOp_) return;
        closeOp_ = ledger().begin(Kind::kClose);
        socket_->disconnect();
    }

    void disconnected(AsyncTag* /*tag*/) override { release(Outcome::kDone); }
    void error(AsyncTag* /*tag*/, int /*code*/) override { release(Outcome::kFailed); }

    // The single way out for a peer. The given outcome applies to a close, while an accept still
    // open counts as cancelled. Each id is zeroed as it ends, so a second call ends nothing twice.
    void release(Outcome closeOutcome) {
        if (accept_) ledger().end(std::exchange(accept_, 0), Outcome::kCancelled);
        if (closeOp_) ledger().end(std::exchange(closeOp_, 0), closeOutcome);
        if (socket_) socket_->clearDelegate();
        socket_.reset();
        // Lets the listener's next prune() drop the peer.
        ended_ = true;
    }

    OperationId accept_;
    OperationId closeOp_ = 0;
    IntrusivePtr<vtnet::StreamSocket> socket_;
    Order received_;
    Order sent_;
    bool ended_ = false;
    bool droppedWhileAccepting_ = false;
};

// Listens, and hands each connection to a peer of its own. Everything runs on its strand.
class Listener final : public auf::Object, public vtnet::IStreamSocketDelegate, public EchoServer {
public:
    using IStreamSocketDelegate::disconnected;
    using IStreamSocketDelegate::error;

    // Blocks the caller until the port is known or listening has failed, so it must not run on the
    // strand, whose callbacks it waits for.
    bool start() {
        const auto options = auf::makeIntrusive<vtnet::StreamSocketOptions>();
        // Linger on with zero seconds makes a close send a reset, which is how EchoPeer::reset()
        // cuts a client off.
        options->setLingerEnabledSeconds(true, 0);
        options->setNoDelayEnabled(true);
        listenOp_ = ledger().begin(Kind::kListen);
        auf::Event posted;
        auf::post(strand_, [&, self = IntrusivePtr(this)] {
            // Port 0 lets the system choose a free one; listening() reads it from the address.
            listen_ = vtnet::listenTCPAsyncEx(vtnet::Address::fromString("127.0.0.1", 0), strand_, self,
                                              nullptr, options, 0);
            posted.post();
        });
        // The posted step refers to locals of this function, so it must have run before they go.
        // It also means that listen_ is set before stop() can read it.
        posted.wait();
        // A failure posts the event as well, so the port, still 0 then, tells the two apart.
        if (!listening_.wait(kWaitUs) || port_ == 0) {
            ledger().fault("the echo peer does not listen");
            return false;
        }
        return true;
    }

    int port() const override { return port_; }

    // Picks among the peers left after pruning: with three of them, 7 picks the one at index 1.
    // The list is touched only on the strand, hence the post.
    void reset(unsigned pick) override {
        auf::post(strand_, [self = IntrusivePtr(this), pick] {
            self->prune();
            if (!self->peers_.empty()) self->peers_[pick % self->peers_.size()]->reset();
        });
    }

    // Called from off the strand, as it waits for work there. The peers are dropped first, on the
    // strand, and then the listening is cancelled.
    void stop() override {
        auf::Event stopped;
        auf::post(strand_, [&] {
            for (const auto& peer : peers_) peer->drop();
            peers_.clear();
            if (listen_) listen_->cancel();
            stopped.post();
        });
        stopped.wait();
        // Waited for outside the strand, which stays free to run the callbacks that are still due.
        if (listen_) listen_->wait(kWaitUs);
        listen_.reset();
        // Being stopped is the normal end of listening, so it counts as done; the exchange keeps a
        // second stop from ending it again.
        if (listenOp_) ledger().end(std::exchange(listenOp_, 0), Outcome::kDone);
    }

private:
    void prune() {
        std::erase_if(peers_, [](const auto& peer) { return peer->ended(); });
    }

    void listening(const IntrusivePtr<vtnet::Address>& address, AsyncTag* /*tag*/) override {
        port_ = address->port();
        listening_.post();
    }

    void incomingConnection(const IntrusivePtr<vtnet::IStreamSocketListener>& listener,
                            AsyncTag* /*tag*/) override {
        // Done for each connection, so that ended peers do not pile up during a round.
        prune();
        const auto peer = auf::makeIntrusive<EchoPeer>(ledger().begin(Kind::kAccept));
        // Listed before the accept is asked for, so a stop that comes meanwhile finds the peer and
        // drops it.
        peers_.push_back(peer);
        listener->accept(peer, nullptr);
    }

    void error(AsyncTag* /*tag*/, int code) override {
        ledger().fault("the echo peer's listening failed with code " + std::to_string(code));
        // Wakes start(), which would otherwise wait out its full minute.
        listening_.post();
    }

    const IntrusivePtr<auf::ThreadPoolTransport> strand_ = newStrand();
    IntrusivePtr<auf::AsyncOperation> listen_;
    OperationId listenOp_ = 0;
    std::vector<IntrusivePtr<EchoPeer>> peers_;
    auf::Event listening_;
    int port_ = 0;
};

// A client: connects, upgrades when it goes to the TLS server, queues every message and its receive, and
// closes once all came back. Every callback and every step runs on its strand.
class StreamClient final : public auf::Object, public vtnet::IStreamSocketDelegate, public Task {
public:
    using IStreamSocketDelegate::disconnected;
    using IStreamSocketDelegate::error;

    // A generator of its own, used on the strand for the message sizes and the way to abort, so
    // other tasks do not disturb its draws.
    explicit StreamClient(const StreamPlan& plan) : plan_(plan), random_(plan.seed) {}

    void start() {
        auf::post(strand_, [self = IntrusivePtr(this)] { self->connect(); });
    }

    // Returns before anything is cancelled; finished() tells when the client is through.
    void abort() override {
        auf::post(strand_, [self = IntrusivePtr(this)] { self->abortHere(); });
    }

    bool finished() const override { return finished_.load(std::memory_order_acquire); }

private:
    bool tls() const { return plan_.route == StreamRoute::kTls; }

    void connect() {
        const auto loopback = vtnet::Address::fromString("127.0.0.1", plan_.port);
        // Only this route connects by address; the TLS route goes by name below, like kName.
        if (plan_.route == StreamRoute::kAddress) {
            connectOp_ = ledger().begin(Kind::kConnect);
            connect_ = vtnet::connectTCPAsync(vtnet::Address::any(0), loopback, strand_, IntrusivePtr(this),
                                              nullptr);
            return;
        }
        const auto direct = auf::makeIntrusive<vtnet::StreamSocketConnectOptions>();
        direct->setProxy(vtnet::ProxyType::kNone, "", 0);
        connectOp_ = ledger().begin(Kind::kHostConnect);
        connect_ = vtnet::connectTCPHostAsync("localhost", plan_.port, strand_, IntrusivePtr(this), nullptr,
                                              nullptr, direct, 0);
    }

    // Cancels whatever is in flight: the connect, or the connection, in one of the three ways a host may.
    void abortHere() {
        if (connectOp_) {
            // When the cancel takes hold no callback is expected, so the operation ends here. When
            // it comes too late, connected() or error() ends it, and ending it here too would
            // count it twice.
            if (connect_->cancel()) {
                ledger().end(std::exchange(connectOp_, 0), Outcome::kCancelled);
                end();
            }
            // Otherwise the result is on its way here.
            return;
        }
        if (!socket_ || closeOp_) return;
        // The first way keeps the socket until disconnected() or error() comes; the other two
        // finish the client at once.
        switch (random_() % 3) {
        case 0:
            closeOp_ = ledger().begin(Kind::kClose);
            socket_->disconnect();
            break;
        case 1:
            socket_->clearDelegate();
            release(Outcome::kCancelled);
            break;
        default: release(Outcome::kCancelled); break;  // dropping the handle cancels the socket
        }
    }

    void connected(const IntrusivePtr<vtnet::StreamSocket>& socket, AsyncTag* /*tag*/) override {
        if (!connectOp_) {
            ledger().fault("a connect reported a connection after it had ended");
            return;
        }
        ledger().end(std::exchange(connectOp_, 0), Outcome::kDone);
        connect_.reset();
        socket_ = socket;
        if (tls()) {
            // The messages are queued right after this, without waiting for tlsEstablished(), so
            // that queueing during a handshake is exercised too.
            tlsOp_ = ledger().begin(Kind::kTlsUpgrade);
            socket_->startTlsAsync("localhost", kTlsTag);
        }
        queueMessages();
    }

    // Each message is sent whole and then expected back whole: as it was from the echo peer, and as a
    // reversed line from the TLS server.
    void queueMessages() {
        const auto io = socket_->io();
        if (!io) {
            release(Outcome::kFailed);  // it ended at once, as a reset peer makes it
            return;
        }
        std::uint64_t offset = 0;
        for (unsigned message = 0; message < plan_.messages; ++message) {
            // From 1 to maxBytes, which must not be 0, as it is the divisor.
            const unsigned size = 1 + random_() % plan_.maxBytes;
            const auto out = auf::makeIntrusive<Buffer>(Kind::kSend, size, sent_.issue());
            if (tls()) {
                // A line of size - 1 letters and the newline; a message of size 1 is the newline
                // alone.
                for (unsigned i = 0; i + 1 < size; ++i) out->bytes()[i] = patternLetter(stream_, offset + i);
                out->bytes()[size - 1] = '\n';
            } else {
                fillPattern(out->bytes(), stream_, offset);
            }
            io->sendBufferAsync(out, nullptr);
            // As large as the message, so receives line up with messages however the peer splits
            // its echo.
            io->receiveBufferAsync(auf::makeIntrusive<Buffer>(Kind::kReceive, size, received_.issue()),
                                   nullptr);
            // The index equals the sequence number of the receive, as each message takes one.
            // Sizes of 100 and 50 give offsets 0 and 100, and the next message starts at 150.
            offsets_.push_back(offset);
            offset += size;
        }
    }

    void tlsEstablished(AsyncTag* /*tag*/) override {
        if (!tlsOp_) {
            ledger().fault("a TLS upgrade succeeded after it had ended");
            return;
        }
        ledger().end(std::exchange(tlsOp_, 0), Outcome::kDone);
    }

    void bufferSent(const IntrusivePtr<vtnet::IOutputBuffer>& buffer, AsyncTag* /*tag*/) override {
        Buffer& out = soakBuffer(buffer);
        sent_.check(out, "a send");
        out.finish(Outcome::kDone);
    }

    void bufferReceived(const IntrusivePtr<vtnet::IInputBuffer>& buffer, AsyncTag* /*tag*/) override {
        Buffer& in = soakBuffer(buffer);
        received_.check(in, "a receive");
        in.finish(Outcome::kDone);
        // Keeps a sequence number that was never issued from reading past the offsets.
        if (in.sequence() >= offsets_.size()) return;
        const std::uint64_t offset = offsets_[in.sequence()];
        const std::span<const std::uint8_t> bytes = in.bytes();
        long wrong = -1;
        if (tls()) {
            // The letters come back reversed, with the newline still last. For four bytes sent
            // from offset 10 the letters were those of 10, 11 and 12, so byte 0 must be that of 10
            // + 3 - 1 - 0 = 12, and byte 2 that of 10.
            const std::size_t letters = bytes.size() - 1;
            for (std::size_t i = 0; i < letters && wrong < 0; ++i) {
                if (bytes[i] != static_cast<std::uint8_t>(patternLetter(stream_, offset + letters - 1 - i))) {
                    wrong = static_cast<long>(i);
                }
            }
            if (wrong < 0 && bytes[letters] != '\n') wrong = static_cast<long>(letters);
        } else {
            wrong = firstWrongByte(bytes, stream_, offset);
        }
        if (wrong >= 0) {
            ledger().fault("stream " + std::to_string(stream_) + " message " + std::to_string(in.sequence()) +
                           ": byte " + std::to_string(wrong) + " of " + std::to_string(bytes.size()) +
                           " is wrong");
        }
        g_bytesChecked.fetch_add(bytes.size(), std::memory_order_relaxed);
        // Sequence numbers start at 0, so this is the last message. An abort may already have
        // begun the close, which must not be begun twice.
        if (in.sequence() + 1 == plan_.messages && socket_ && !closeOp_) {
            closeOp_ = ledger().begin(Kind::kClose);
            socket_->disconnect();
        }
    }

    void disconnected(AsyncTag* /*tag*/) override { release(Outcome::kDone); }

    void error(AsyncTag* tag, int /*code*/) override {
        // While this id is set there is no socket yet, so the error is that of the connect.
        if (connectOp_) {
            ledger().end(std::exchange(connectOp_, 0), Outcome::kFailed);
            connect_.reset();
            end();
            return;
        }
        // Ended as failed before release(), which would record an upgrade still open as cancelled.
        if (tag == kTlsTag && tlsOp_) {
            ledger().end(std::exchange(tlsOp_, 0), Outcome::kFailed);
            // The session is gone, and its queued buffers never leave.
        }
        release(Outcome::kFailed);
    }

    // Lets the socket go; its queued buffers end as the library releases them, and nothing else will come.
    void release(Outcome closeOutcome) {
        if (tlsOp_) ledger().end(std::exchange(tlsOp_, 0), Outcome::kCancelled);
        if (closeOp_) ledger().end(std::exchange(closeOp_, 0), closeOutcome);
        // Gives up the client's hold on the socket, which cancels it if it is still connected.
        socket_.reset();
        end();
    }

    void end() {
        connect_.reset();
        // The last step, with release order: once the driver's thread sees the flag, it also sees
        // what the client wrote before, and may drop its reference.
        finished_.store(true, std::memory_order_release);
    }

    const StreamPlan plan_;
    const std::uint32_t stream_ = g_nextStream.fetch_add(1);
    const IntrusivePtr<auf::ThreadPoolTransport> strand_ = newStrand();
    std::minstd_rand random_;
    IntrusivePtr<auf::AsyncOperation> connect_;
    IntrusivePtr<vtnet::StreamSocket> socket_;
    // Also tells the phase: nonzero from the start of the connect until its result or a cancel.
    OperationId connectOp_ = 0;
    OperationId tlsOp_ = 0;
    OperationId closeOp_ = 0;
    std::vector<std::uint64_t> offsets_;
    Order sent_;
    Order received_;
    std::atomic<bool> finished_ = false;
};

}  // namespace

IntrusivePtr<EchoServer> startEchoServer() {
    auto server = auf::makeIntrusive<Listener>();
    if (!server->start()) {
        // Cancels what the failed start left behind and ends the listen operation, which would
        // otherwise stay open in the ledger.
        server->stop();
        return nullptr;
    }
    return server;
}

// Returns while the connect is still to come; the posted step holds a reference of its own, so the
// client lives until then even if the caller lets go.
IntrusivePtr<Task> startStream(const StreamPlan& plan) {
    const auto client = auf::makeIntrusive<StreamClient>(plan);
    client->start();
    return client;
}

std::uint64_t streamBytesChecked() { return g_bytesChecked.load(); }

}  // namespace soak
