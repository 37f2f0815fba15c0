/*
 * Runs auf timers on pools, on strands and on a transport that the test dispatches by hand, and
 * checks when they fire, what a cancel leaves behind and how long a call lives. Many tests pass a
 * call built by traced(), whose captured tracer keeps live_ above zero until that call is
 * destroyed. Once live_ is back at zero the timer is done with its call, and what the callback
 * wrote can be read.
 */
#include "auf/timer.hpp"

#include <memory>

#include "tests/support/runtime.hpp"

namespace {

using auf::createTimer;
using auf::createTimerWithTransport;
using auf::IntrusivePtr;
using auf::newCall;
using test::kPatienceUs;

constexpr auto kNormal = auf::ThreadPoolPriority::kNormal;
constexpr unsigned kAnHourUs = 3'600'000'000;

class Timer : public test::RuntimeTest {
protected:
    bool callsAreGone() const {
        return test::eventually([this] { return live_ == 0; });
    }

    template <typename Function>
    auf::Call* traced(Function function) {
        return newCall([function, tracer = test::Tracer(live_)] { function(); });
    }

    std::atomic<int> live_ = 0;
};

TEST_F(Timer, OneShotsFireOnceInTheOrderOfTheirTimesAndNeverEarly) {
    const auto strand = auf::createStrand(kNormal);
    std::vector<std::pair<std::size_t, std::uint64_t>> fired;
    std::vector<IntrusivePtr<auf::Timer>> timers;
    for (const unsigned delayUs : {150'000U, 0U, 100'000U, 50'000U}) {
        // The index is taken before push_back grows the vector, so it is the new timer's own
        // position. Calls on one strand do not overlap, so they append to fired without a lock.
        timers.push_back(createTimerWithTransport(strand, delayUs, 0, traced([&, index = timers.size()] {
                                                      EXPECT_EQ(auf::strandCurrentId(), strand->strandId());
                                                      fired.emplace_back(index,
                                                                         qel::highPrecisionTimestamp());
                                                  })));
    }
    ASSERT_TRUE(callsAreGone());
    ASSERT_EQ(fired.size(), timers.size());
    for (const auto& [index, time] : fired) {
        EXPECT_TRUE(timers[index]->fired() && time >= timers[index]->nextFireTime());
    }
    // Delays of 150, 0, 100 and 50 ms should fire as indices 1, 3, 2, 0. Comparing the recorded
    // due times allows for the time spent creating the timers.
    EXPECT_TRUE(std::ranges::is_sorted(
        fired, {}, [&](const auto& entry) { return timers[entry.first]->nextFireTime(); }));
}

TEST_F(Timer, APeriodicOneSkipsWhatItsTransportWasTooBusyFor) {
    const auto transport = auf::createExplicitExecuteThreadPoolTransport();
    int runs = 0;
    const auto timer = createTimerWithTransport(transport, 0, 10'000, traced([&] { ++runs; }));
    const std::uint64_t first = timer->nextFireTime();
    qel::sleep(35'000);

    const std::uint64_t before = qel::highPrecisionTimestamp();
    ASSERT_TRUE(test::eventually([&] { return transport->dispatchOne(nullptr); }));
    EXPECT_EQ(runs, 1);
    EXPECT_GT(timer->nextFireTime(), before);
    // The next time stays on the grid of the first: after 35 ms the expiries at 10, 20 and 30 ms
    // are dropped, and the next is due at 40 ms or a later multiple.
    EXPECT_EQ((timer->nextFireTime() - first) % qel::hpFromUs(10'000), 0U);
    ASSERT_TRUE(test::eventually([&] { return transport->dispatchOne(nullptr); }));
    EXPECT_EQ(runs, 2);

    // With an expiry queued that only this thread could run.
    qel::sleep(30'000);
    // This must return although the queued expiry is never dispatched; waiting for it on this
    // thread would not end.
    timer->cancelAndWait();
    EXPECT_EQ(live_, 0);
    transport->dispatchOne(nullptr);
    EXPECT_EQ(runs, 2);
}

TEST_F(Timer, CancellingReleasesTheCallLongBeforeItIsDue) {
    const auto timer = createTimer(kNormal, kAnHourUs, 0, traced([] { ADD_FAILURE(); }));
    EXPECT_TRUE(timer->cancel());
    EXPECT_FALSE(timer->cancel());
    EXPECT_TRUE(callsAreGone());
    EXPECT_TRUE(timer->isCanceled() && !timer->fired());
    EXPECT_EQ(createTimerWithTransport(nullptr, 0, 0, traced([] {})), nullptr);
    EXPECT_EQ(live_, 0);
}

TEST_F(Timer, CancelAndWaitOutlastsARunningCall) {
    auf::Event entered;
    std::atomic<bool> cancelling = false;
    std::atomic<int> finished = 0;
    const auto timer = createTimer(kNormal, 0, 1000, traced([&] {
                                       entered.post();
                                       EXPECT_TRUE(test::eventually([&] { return cancelling.load(); }));
                                       qel::sleep(20'000);
                                       ++finished;
                                   }));
    ASSERT_TRUE(entered.wait(kPatienceUs));
    // The callback is held until cancelling is set, so this cancel returns false without waiting
    // for it.
    EXPECT_FALSE(timer->cancel());
    cancelling = true;
    timer->cancelAndWait();
    // The sleep before the increment would expose a cancelAndWait that returned early, and a 2
    // would mean a further period ran.
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(live_, 0);
}

TEST_F(Timer, ItsOwnCallMayCancelAndWait) {
    for (const auto& transport : {auf::globalThreadPoolTransport2(kNormal), auf::createStrand(kNormal)}) {
        auf::Flag assigned;
        IntrusivePtr<auf::Timer> timer;
        std::atomic<int> runs = 0;
        timer = createTimerWithTransport(transport, 0, 1000, traced([&] {
                                             // The timer may fire before its handle is stored in
                                             // the variable, so the callback waits for the
                                             // assignment.
                                             assigned.wait();
                                             timer->cancelAndWait();
                                             EXPECT_GT(live_, 0) << "The running call was destroyed";
                                             ++runs;
                                         }));
        assigned.raise();
        ASSERT_TRUE(callsAreGone());
        EXPECT_EQ(runs, 1);
    }
}

TEST_F(Timer, SoMayTheDestructorOfWhatItsCallOwns) {
    struct Owner {
        ~Owner() { timer->cancelAndWait(); }
        test::Tracer tracer;
        IntrusivePtr<auf::Timer> timer;
    };
    auf::Flag released;
    auto owner = std::make_shared<Owner>(test::Tracer(live_));
    owner->timer = createTimer(kNormal, 0, 0, newCall([owner, &released] { released.wait(); }));
    // From here the call holds the last reference, so its release runs ~Owner and the
    // cancelAndWait in it. The tracer goes after the destructor's body, so a hang there keeps
    // live_ above zero.
    owner.reset();
    released.raise();
    EXPECT_TRUE(callsAreGone());
}

TEST_F(Timer, NothingRunsAfterCancelAndWaitHoweverTheyRace) {
    test::onThreads(4, [&](int) {
        for (unsigned i = 0; i < 300; ++i) {
            const auto allowed = std::make_shared<std::atomic<bool>>(true);
            // Periods of 1, 501 and 1001 us, with 0 to 300 yields before the cancel, spread it
            // over different moments of the timer's life.
            const auto timer =
                createTimer(kNormal, 0, 1 + i % 3 * 500, newCall([allowed] { EXPECT_TRUE(*allowed); }));
            for (unsigned spin = 0; spin < i % 16 * 20; ++spin) threadYield();
            timer->cancelAndWait();
            *allowed = false;
            // A count of one shows that the call and its copy of the pointer are gone when
            // cancelAndWait returns.
            ASSERT_EQ(allowed.use_count(), 1);
        }
    });
}

TEST_F(Timer, TheServiceEndsWhenIdleAndComesBack) {
    const test::LogCapture log("auf");
    for (const std::string_view awaited : {"stopping", "starting"}) {
        createTimer(kNormal, 0, 0, traced([] {}));
        ASSERT_TRUE(callsAreGone());
        const std::string line = "Thread TimerHandler(ThreadPoolManager) " + std::string(awaited);
        // The first round waits for one stopping line, so the second round's timer has to start
        // the thread again and brings the second starting line.
        EXPECT_TRUE(test::eventually(
            [&] { return std::ranges::count(log.texts(), line) == (awaited == "stopping" ? 1 : 2); }));
    }
}

TEST(TimerAtStop, IsCancelledAndStaysSafeToUse) {
    std::atomic<int> live = 0;
    ASSERT_TRUE(auf::init());
    const auto distant = createTimer(kNormal, kAnHourUs, 0, newCall([tracer = test::Tracer(live)] {}));
    const auto busy = createTimer(kNormal, 0, 1000, newCall([tracer = test::Tracer(live)] {}));
    auf::stop();
    // The stop destroys both calls itself, even the one due in an hour, so the count is checked
    // without waiting.
    EXPECT_EQ(live, 0);
    EXPECT_TRUE(distant->isCanceled());
    busy->cancelAndWait();
}

}  // namespace
