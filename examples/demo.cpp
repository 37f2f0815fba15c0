// Usage: demo PORT
//
// A small host. It "records" a few audio frames on a timer, encodes them on a pool, and collects the results
// on a strand, as one asynchronous operation, and sends a message through a TCP echo of its own. Then it does
// the library's main job: it connects by name to the TLS server on PORT of this machine, upgrades the
// connection to TLS with the server's certificate checked, exchanges a line, and agrees SRTP keys between two
// DTLS endpoints of its own. Then it writes an encrypted log and reads it back, and last lists the machine's
// network interfaces. Then it stops the library, starts it again and does it all once more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "auf/async_operation.hpp"
#include "auf/auf_log2.hpp"
#include "auf/lifecycle.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/text.hpp"
#include "auf/strand.hpp"
#include "auf/timer.hpp"
#include "encrypted_log.hpp"
#include "interface_list.hpp"
#include "qel/crc.hpp"
#include "qel/pii.hpp"
#include "srtp_keys.hpp"
#include "tcp_echo.hpp"
#include "tls_exchange.hpp"

namespace {

using auf::IntrusivePtr;
using auf::ThreadPoolPriority;

constexpr int kFrames = 3;
constexpr unsigned kFrameUs = 20'000;
constexpr unsigned kPatienceUs = 30'000'000;

auf::LogComponent* g_log = auf::createLogComponent("demo", "The example host", true);

// Its members are touched only on its strand, so it needs no lock.
class Recording final : public auf::AsyncOperation {
public:
    Recording() : AsyncOperation(nullptr, nullptr, auf::createStrand(ThreadPoolPriority::kNormal)) {}

    void start() override {
        AsyncOperation::start();
        auf::post(transport(), [self = IntrusivePtr(this)] { self->startTimer(); });
    }

private:
    void startTimer() {
        if (const ProgressScope progress{*this}) {
            timer_ =
                auf::createTimerWithTransport(transport(), 0, kFrameUs, auf::newCall([this] { capture(); }));
        }
    }

    void capture() {
        const int frame = ++captured_;
        if (frame == kFrames) timer_->cancel();
        auf::post(auf::globalThreadPoolTransport(ThreadPoolPriority::kLow),
                  [self = IntrusivePtr(this), frame] {
                      const std::uint32_t checksum = qel::crc32UpdateString(0, std::to_string(frame).c_str());
                      AUF_LOG(g_log, auf::LL_Debug1, "Encoded frame %d as %08x", frame, checksum);
                      auf::post(self->transport(), [self] { self->collect(); });
                  });
    }

    void collect() {
        if (const ProgressScope progress{*this}; progress && ++collected_ == kFrames) complete();
    }

    void onTerminalStateReached() override {
        if (timer_) timer_->cancelAndWait();
        AUF_LOG_OBJECT(g_log, this, auf::LL_Debug1, "Ended with %d of %d frames", collected_, kFrames);
    }

    IntrusivePtr<auf::Timer> timer_;
    int captured_ = 0;
    int collected_ = 0;
};

bool record(const char* user) {
    AUF_LOG(g_log, auf::LL_Debug1, "Recording %s in a %u-bit host", qel::PiiOmittedString(user),
            8 * sizeof(void*));
    const auto recording = auf::makeIntrusive<Recording>();
    recording->start();
    return recording->wait(kPatienceUs) && recording->status() == Recording::Status::kCompleted;
}

}  // namespace

int main(int argc, char** argv) {
    const int port = argc == 2 ? std::atoi(argv[1]) : 0;
    if (port <= 0) {
        std::fprintf(stderr, "Usage: demo PORT\n");
        return EXIT_FAILURE;
    }
    auf::LogFactory& logs = auf::LogFactory::instance();
    logs.addAppender(auf::createStdoutLogAppender(), auf::kLogInstallPermanent);
    logs.rootComponent()->setLevel(auf::LL_Debug1);  // At LL_Debug4 the library tells what it does, too.

    for (const char* user : {"alice", "bob"}) {
        if (!auf::init()) return EXIT_FAILURE;
        const bool recorded = record(user);
        const bool echoed = demo::echoOverLoopback();
        const bool secured = demo::exchangeOverTls(port);
        const bool keyed = demo::agreeSrtpKeys();
        const bool journaled = demo::writeAndReplayEncryptedLog();
        const bool listed = demo::listInterfaces();
        auf::stop();  // waits for every object of the cycle to go, and logs an error if one stays
        if (!recorded || !echoed || !secured || !keyed || !journaled || !listed) return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
