/*
 * Checks the thread pools: how they are found by priority or key, how they grow and shrink, and
 * what becomes of calls and threads when a pool stops. Most tests post calls that count or block,
 * then wait with a limit until the counts come out right. `rendezvous` is the main tool for
 * concurrency, as its calls finish only when enough workers run at once. Tests on the running
 * library use the fixture, while those about stopping it call `auf::init()` and `auf::stop()`
 * themselves.
 */
#include "auf/thread_pool.hpp"

#include <set>

#include "auf/timer.hpp"
#include "qel/sysinfo.hpp"
#include "tests/auf/pool/pool_names.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::globalThreadPoolTransport2;
using test::kPatienceUs;
using Priority = auf::ThreadPoolPriority;

// Completes only if that many calls run at the same time.
void rendezvous(auf::ThreadTransport& pool, int count) {
    std::atomic<int> arrived = 0;
    std::atomic<int> left = 0;
    auf::Flag all;
    for (int i = 0; i < count; ++i) {
        auf::post(pool, [&] {
            // The last call to arrive releases the others, each of which is holding a worker until
            // then. With fewer workers than `count`, the flag is never raised and the waits time
            // out.
            if (++arrived == count) all.raise();
            EXPECT_TRUE(all.wait(kPatienceUs));
            ++left;
        });
    }
    // Waits for the calls to leave, not just to arrive, since they use this function's locals by
    // reference.
    ASSERT_TRUE(test::eventually([&] { return left == count; }));
}

using ThreadPool = test::RuntimeTest;

TEST_F(ThreadPool, EachPriorityHasOnePoolWhoseWorkersKnowIt) {
    std::set<unsigned> ids;
    for (const Priority priority : {Priority::kGeneric, Priority::kLow, Priority::kNormal, Priority::kHigh}) {
        auf::IntrusivePtr<auf::ThreadPoolTransport> found[4];
        // Asks from four threads at once, so that a pool created twice would be noticed.
        test::onThreads(4, [&](int i) { found[i] = globalThreadPoolTransport2(priority); });
        EXPECT_THAT(found, testing::Each(found[0]));
        EXPECT_EQ(test::shortNameOf(found[0]), qel::threadPoolStringFromPriority(priority));
        // The id is looked up on the worker itself. The test's own thread belongs to no pool,
        // which the check after the loop covers.
        test::runOn(found[0], [&] { EXPECT_EQ(auf::threadPoolCurrentId(), found[0]->threadPoolId()); });
        ids.insert(found[0]->threadPoolId());
    }
    // A set drops duplicates, so four entries mean that no two priorities share an id.
    EXPECT_EQ(ids.size(), 4U);
    EXPECT_EQ(auf::threadPoolCurrentId(), auf::kNoThreadPoolId);
    EXPECT_FATAL(auf::globalThreadPoolTransport(Priority{3}), 6, "Invalid priority");
    EXPECT_FATAL(auf::globalThreadPoolTransport(Priority{-2}), 6, "Invalid priority");
}

TEST_F(ThreadPool, ManyPostersLoseAndRepeatNothing) {
    constexpr int kPosters = 4;
    constexpr int kBatch = 250;
    const auto pool = globalThreadPoolTransport2(Priority::kNormal);
    test::onThreads(kPosters, [&](int) {
        for (int batch = 0; batch < 80; ++batch) {
            // One counter per call: a lost call leaves a 0 and a repeated one a 2, which a single
            // total could hide. Over the whole test, 4 posters with 80 batches of 250 make 80,000
            // calls.
            std::atomic<int> runs[kBatch] = {};
            std::atomic<int> left = kBatch;
            auf::Event done;
            for (std::atomic<int>& count : runs) {
                auf::post(pool, [&] {
                    ++count;
                    // Counted down after the call's own counter, so when this reaches 0 all the
                    // counters in the batch are final.
                    if (--left == 0) done.post();
                });
            }
            ASSERT_TRUE(done.wait(kPatienceUs));
            ASSERT_EQ(std::count(runs, runs + kBatch, 1), kBatch);
        }
    });
}

TEST_F(ThreadPool, NoCallWaitsBehindBlockedOnes) {
    auf::ThreadTransport& pool = auf::globalThreadPoolTransport(Priority::kNormal);
    // The size runs from 2 to 8 and starts over: round 0 needs 2 workers, round 6 needs 8 and
    // round 7 needs 2 again. The pool is thus asked to grow while workers from earlier rounds are
    // still around.
    for (int round = 0; round < 200; ++round) rendezvous(pool, 2 + round % 7);
}

TEST_F(ThreadPool, GrowsOnDemandToItsMaximumAndShrinksWhenIdle) {
    constexpr int kMax = 7;
    // Set before the low-priority pool is first used here, so that the pool works under this
    // limit.
    const test::Override max(auf::g_configThreadPoolMaxThreads, kMax);
    auf::ThreadTransport& pool = auf::globalThreadPoolTransport(Priority::kLow);
    // The baseline is taken before the first call. One worker after it shows that the pool had
    // started none in advance.
    const int others = test::threadCount();
    const auto workers = [&] { return test::threadCount() - others; };
    test::runOn(pool, [] {});
    EXPECT_EQ(workers(), 1);

    auf::Flag proceed;
    std::atomic<int> started = 0;
    // Ten calls for at most seven workers: seven block and three stay queued.
    for (int i = 0; i < kMax + 3; ++i) {
        auf::post(pool, [&] {
            ++started;
            proceed.wait();
        });
    }
    ASSERT_TRUE(test::eventually([&] { return started == kMax; }));
    {
        const test::SetEventCounter calls;
        // With the pool at its maximum and its workers blocked, there is nobody to wake, so
        // posting must not pay for a signal.
        for (int i = 0; i < 100; ++i) auf::post(pool, [] {});
        EXPECT_EQ(calls.count(), 0);
    }
    EXPECT_EQ(workers(), kMax);
    proceed.raise();

    bool exact = false;
    // Keeps one worker per processor up to four: 2 processors keep 2 workers, and 16 keep 4.
    const int kept = static_cast<int>(std::min(qel::sysInfoCpuCount(exact), 4U));
    ASSERT_TRUE(test::eventually([&] { return workers() <= kept; }));
    // The wait above accepts fewer workers as well, so this makes sure that the pool did not
    // shrink too far.
    EXPECT_EQ(workers(), kept);
    // The three calls that were queued at the maximum have run too.
    EXPECT_EQ(started, kMax + 3);
    // After shrinking, the pool must be able to grow to its maximum again.
    rendezvous(pool, kMax);
}

TEST_F(ThreadPool, AnUnacknowledgedFailureIsFatal) {
    const auto pool = globalThreadPoolTransport2(Priority::kNormal);
    const auto fail = [&] {
        void* handle = nullptr;
        // The handle is left alone afterwards, so the failure stays unacknowledged when the next
        // call is posted.
        pool->allocMsgMemUnsafe(1, 0x10000, handle);
        auf::post(pool, [] {});
        // Gives the check time to end the process, in case it happens on another thread.
        qel::sleep(kPatienceUs);
    };
    EXPECT_FATAL(fail(), 3, "detected that an allocation failed");
}

TEST_F(ThreadPool, TheFirstRegistrationOfAValidKeyWins) {
    // Makes a new pool for each attempt, so a refusal concerns the key and not a pool that is
    // registered already.
    const auto add = [](unsigned key, const char* name) {
        return auf::threadPoolRegistryRegisterThreadPoolForKey(
            key, auf::threadPoolCreateCompat(auf::g_threadPoolLowPriorityHint, "custom", name));
    };
    EXPECT_EQ(auf::threadPoolRegistryThreadPoolFromKey(32), nullptr);
    EXPECT_TRUE(add(32, "first"));
    EXPECT_FALSE(add(32, "second"));
    EXPECT_EQ(test::shortNameOf(auf::threadPoolRegistryThreadPoolFromKey(32)), "first");
    // The refused second registration must leave the first pool working.
    test::runOn(auf::threadPoolRegistryThreadPoolFromKey(32), [] {});

    // Registering a pool again destroys nothing, and only its own key holds it.
    auf::ThreadPoolAggregate* const registered = auf::threadPoolFromKeyCore(3 + 32);
    // The same pool under its own key counts as success, while the same pool under key 31 is
    // refused and leaves that key empty. The pointer comes from the core lookup, where registry
    // key 32 is 3 + 32 = 35.
    EXPECT_TRUE(auf::threadPoolRegistryRegisterThreadPoolForKey(32, registered));
    EXPECT_FALSE(auf::threadPoolRegistryRegisterThreadPoolForKey(31, registered));
    EXPECT_EQ(auf::threadPoolRegistryThreadPoolFromKey(31), nullptr);
    test::runOn(auf::threadPoolRegistryThreadPoolFromKey(32), [] {});

    const auto high = globalThreadPoolTransport2(Priority::kHigh);
    // Key 0 already leads to the high-priority pool fetched above, so this registration comes
    // second and loses.
    EXPECT_FALSE(add(0, "zero"));
    EXPECT_EQ(auf::threadPoolRegistryThreadPoolFromKey(0), high);

    // 33 is the first key past the valid 32. The largest one guards against overflow: with 3
    // added, it wraps round to 2 in 32 bits and would pass a range check made after the addition.
    for (const unsigned key : {33U, 0xFFFFFFFFU}) {
        EXPECT_FALSE(add(key, "invalid"));
        EXPECT_EQ(auf::threadPoolRegistryThreadPoolFromKey(key), nullptr);
    }
    unsigned used = 0;
    EXPECT_TRUE(auf::threadPoolStats(true, true, used));
    EXPECT_GT(used, 400U);
}

TEST(StoppedPool, DestroysWhatIsPostedToIt) {
    ASSERT_TRUE(auf::init());
    const auto pool = globalThreadPoolTransport2(Priority::kNormal);
    // Makes the pool start a worker, so that the stop has a used pool to shut down.
    test::runOn(pool, [] {});
    auf::stop();

    std::atomic<int> live = 0;
    EXPECT_TRUE(pool->isDoneCore());
    // The closure owns a tracer, so a count of 0 right after this line shows that the call was
    // destroyed within the post, without having run.
    auf::post(pool, [tracer = test::Tracer(live)] { ADD_FAILURE(); });
    EXPECT_EQ(live, 0);
}

// With workers beyond the minimum, a keyed pool, a single-threaded transport, and timers that are running or
// due later when the library stops.
TEST(StoppedPool, RepeatedStartsLeakNoThreadOrHandle) {
    test::expectCyclesLeaveNothing(5, [] {
        ASSERT_TRUE(auf::init());
        // Six workers are more than an idle pool keeps, which is four at most.
        rendezvous(auf::globalThreadPoolTransport(Priority::kNormal), 6);
        ASSERT_TRUE(auf::threadPoolRegistryRegisterThreadPoolForKey(
            7, auf::threadPoolCreateCompat(auf::g_threadPoolHighPriorityHint, "keyed", "K")));
        rendezvous(*auf::threadPoolRegistryThreadPoolFromKey(7), 3);
        test::runOn(auf::createSingleThreadedThreadPoolTransport("single", nullptr), [] {});

        // Declared before the timers, and so destroyed after them, because the running timer's
        // call posts to it.
        auf::Event fired;
        const auto running = auf::createTimer(Priority::kHigh, 0, 1000, auf::newCall([&] { fired.post(); }));
        const auto later = auf::createTimer(Priority::kLow, 3'600'000'000, 0, auf::newCall([] {}));
        // Makes sure that the repeating timer has really fired before the stop, while the other
        // one is still far from due.
        ASSERT_TRUE(fired.wait(kPatienceUs));
        auf::stop();
    });
}

TEST_F(ThreadPool, ASingleThreadEndsWithItsTransport) {
    const int others = test::threadCount();
    auto transport =
        auf::createSingleThreadedThreadPoolTransport("single", &auf::g_threadPoolLowPriorityHint);
    std::vector<unsigned> threads;
    // The vector needs no lock, as one thread runs these calls one after the other.
    for (int i = 0; i < 100; ++i) auf::post(transport, [&] { threads.push_back(threadCurrentId()); });
    // Queued behind the hundred calls, so once it has run the vector is complete.
    test::runOn(transport, [] {});
    EXPECT_EQ(threads, std::vector(100, threads.at(0)));
    // Drops the test's reference, after which the thread has to end by itself.
    transport.reset();
    EXPECT_TRUE(test::eventually([&] { return test::threadCount() == others; }));
}

TEST_F(ThreadPool, ASingleThreadWithAFlagKeepsItsTransportUntilACallSetsThat) {
    const int others = test::threadCount();
    bool done = false;
    // Keeps only a weak pointer. Each `lock` below succeeds because the transport is held from
    // elsewhere until the flag is set.
    const auf::WeakIntrusivePtr weak(auf::createSingleThreadedThreadPoolTransport(&done, "single", nullptr));
    test::runOn(weak.lock(), [] {});
    // Set from a call on the transport's own thread, which then ends and lets go of the transport,
    // so the weak pointer is empty afterwards.
    auf::post(weak.lock(), [&] { done = true; });
    EXPECT_TRUE(test::eventually([&] { return test::threadCount() == others; }));
    EXPECT_EQ(weak.lock(), nullptr);
}

}  // namespace
