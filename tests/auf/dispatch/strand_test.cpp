/*
 * Checks that a strand runs its messages one at a time and in the order of posting, whether it
 * sits on a pool, on another strand or on a transport that the test dispatches by hand. Most tests
 * post calls that write to plain locals, then use `runOn` as a barrier before reading them. The
 * last posts to a strand after the library has stopped.
 */
#include "auf/strand.hpp"

#include "tests/support/runtime.hpp"

namespace {

using auf::ThreadPoolPriority;
using testing::ElementsAre;

using Strand = test::RuntimeTest;

// Each producer keeps a bounded number in flight, as the global pool requires.
void expectSerialAndOrdered(const auf::IntrusivePtr<auf::ThreadPoolTransport>& strand, int each) {
    constexpr int kProducers = 4;
    int next[kProducers] = {};  // Plain, since only the strand touches it.
    std::atomic<int> running = 0;
    test::onThreads(kProducers, [&](int producer) {
        for (int i = 0; i < each; ++i) {
            auf::post(strand, [&, producer, i] {
                EXPECT_EQ(++running, 1);
                EXPECT_EQ(next[producer]++, i);
                --running;
            });
            // Waiting here at i = 0, 200, 400 and so on keeps about 200 messages per producer in
            // flight. The wait after the last message makes sure that no call still refers to the
            // locals when they are read and go away.
            if (i % 200 == 0 || i == each - 1) test::runOn(strand, [] {});
        }
    });
    EXPECT_THAT(next, testing::Each(each));
}

TEST_F(Strand, RunsEachMessageOnceInOrderAndAlone) {
    const auto strand = auf::createStrand(ThreadPoolPriority::kNormal);
    expectSerialAndOrdered(strand, 20'000);
    expectSerialAndOrdered(auf::createStrandWithTransport(strand), 5000);
}

TEST(DelayedStrand, LosesNoMessageThatArrivesAsARunEnds) {
    const test::Override delayed(auf::g_strandDelayEnabled, true);
    ASSERT_TRUE(auf::init());
    {
        const auto strand = auf::createStrand(ThreadPoolPriority::kNormal);
        // Each call is waited for before the next is posted, so the next post tends to meet a run
        // that is just ending.
        for (int i = 0; i < 100; ++i) test::runOn(strand, [] {});
    }
    auf::stop();
}

TEST_F(Strand, ABurstIsOneRunWhichTakesInWhatItPosts) {
    const auto parent = auf::createExplicitExecuteThreadPoolTransport();
    const auto strand = auf::createStrandWithTransport(parent);
    std::vector<int> order;
    auf::post(strand, [&] {
        auf::post(strand, [&] { order.push_back(3); });
        order.push_back(1);
    });
    auf::post(strand, [&] { order.push_back(2); });
    // Nothing runs until this dispatch. The first call then posts a third behind the second,
    // already queued, and the same run takes all of them: 1, 2, 3. The parent has nothing left
    // afterwards.
    EXPECT_TRUE(parent->dispatchOne(nullptr));
    EXPECT_THAT(order, ElementsAre(1, 2, 3));
    EXPECT_FALSE(parent->dispatchOne(nullptr));
}

TEST_F(Strand, TheCurrentIdIsTheInnermostAndReturnsAfterItsRun) {
    unsigned outerId = 0;
    const auto outer = auf::createStrand2(ThreadPoolPriority::kLow, outerId);
    const auto inner = auf::createStrandWithTransport(outer);
    std::vector<unsigned> ids;
    const auto note = [&] { ids.push_back(auf::strandCurrentId()); };
    test::runOn(outer, [&] {
        // The inner strand's run is itself a message of the outer one and is queued before the
        // second note. So the inner id is noted first, then the outer id, and 0 on the bare pool.
        auf::post(inner, note);
        auf::post(outer, note);
    });
    test::runOn(outer, [] {});
    test::runOn(auf::globalThreadPoolTransport(ThreadPoolPriority::kLow), note);
    EXPECT_THAT(ids, ElementsAre(inner->strandId(), outerId, 0));
    EXPECT_NE(inner->strandId(), outerId);
}

TEST(StoppedStrand, DestroysCallsThatWouldKeepItAlive) {
    ASSERT_TRUE(auf::init());
    auto strand = auf::createStrand(ThreadPoolPriority::kNormal);
    const test::LogCapture log("auf");
    auf::stop();
    EXPECT_THAT(log.texts(), test::hasLineWith("Strand count 1, not dropped to 0"));

    std::atomic<int> live = 0;
    // Each call holds a reference to the strand it is posted to. If the strand kept the calls,
    // this cycle would keep `live` above 0 after the reset.
    for (int i = 0; i < 3; ++i) auf::post(strand, [strand, tracer = test::Tracer(live)] { ADD_FAILURE(); });
    strand.reset();
    EXPECT_EQ(live, 0);
    EXPECT_THAT(log.texts(), test::hasLineWith("Strand retiring"));
}

}  // namespace
