// What socket operations do when networking cannot start: while the library stops and no factory lives.
#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"
#include "vtnet/datagram_socket.hpp"
#include "vtnet/stream_socket.hpp"

namespace {

struct Refusal {
    int code = -1;
    auf::AsyncTag* tag = nullptr;
    unsigned strand = 0;
};

// Records the refusal, and where it came.
template <typename Interface>
class RefusedDelegate final : public Interface, public auf::Object {
public:
    RefusedDelegate(Refusal& refusal, auf::Event& done) : refusal_(refusal), done_(done) {}

    using Interface::error;

    void error(auf::AsyncTag* tag, int code) override {
        refusal_ = {code, tag, auf::strandCurrentId()};
        done_.post();
    }

private:
    Refusal& refusal_;
    auf::Event& done_;
};

struct Outcome {
    unsigned strand = 0;
    Refusal connect, listen, bind;
    auf::AsyncTag tags[3];
};

// Everything it makes is gone before the stop's wait for objects ends.
void operateWhileStopping(Outcome& outcome) {
    const auto strand = auf::createStrand2(auf::ThreadPoolPriority::kNormal, outcome.strand);
    const auto local = vtnet::Address::any(0);
    const auto remote = vtnet::Address::local(9);
    auf::Event connected, listened, bound;
    const auto connect = vtnet::connectTCPAsync(
        local, remote, strand,
        auf::makeIntrusive<RefusedDelegate<vtnet::IStreamSocketDelegate>>(outcome.connect, connected),
        &outcome.tags[0]);
    const auto listen = vtnet::listenTCPAsync(
        local, strand,
        auf::makeIntrusive<RefusedDelegate<vtnet::IStreamSocketDelegate>>(outcome.listen, listened),
        &outcome.tags[1]);
    const auto bind = vtnet::bindUDPAsync(
        local, strand,
        auf::makeIntrusive<RefusedDelegate<vtnet::IDatagramSocketDelegate>>(outcome.bind, bound),
        &outcome.tags[2]);
    for (auf::Event* done : {&connected, &listened, &bound}) EXPECT_TRUE(done->wait(test::kPatienceUs));
    for (const auto* operation : {&connect, &listen, &bind}) {
        EXPECT_EQ((*operation)->status(), auf::AsyncOperation::Status::kCancelled);
    }
}

TEST(Refusal, OperationsWithoutAFactoryReportCode6OnTheirTransport) {
    const test::LogCapture log("vtnet");
    Outcome outcome;
    ASSERT_TRUE(auf::init());
    // The host's stop hook comes before the library is marked as stopping, so a pool's call waits for that.
    auf::Event done;
    auf::post(auf::globalThreadPoolTransport2(auf::ThreadPoolPriority::kNormal), [&] {
        EXPECT_TRUE(test::eventually([] { return auf::g_aufInitShutdown.load(); }));
        operateWhileStopping(outcome);
        done.post();
    });
    auf::stop();
    EXPECT_TRUE(done.wait(0));

    EXPECT_THAT(log.texts(), test::hasLineWith("Attempt to create vtnet::Factory during shutdown, failing"));
    const Refusal* refusals[] = {&outcome.connect, &outcome.listen, &outcome.bind};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(refusals[i]->code, 6) << i;
        EXPECT_EQ(refusals[i]->tag, &outcome.tags[i]) << i;
        EXPECT_EQ(refusals[i]->strand, outcome.strand) << i;
    }
}

}  // namespace
