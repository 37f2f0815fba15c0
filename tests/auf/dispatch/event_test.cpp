/*
 * Checks that an event holds at most one signal, which ends one wait and is then gone. The tests
 * race posts against waits that time out, sleep or poll, and count in atomics how many waits
 * succeeded. The last two cover destruction by the woken thread and the handle that shares the
 * event's signal.
 */
#include "auf/event.hpp"

#include <memory>

#include "tests/support/runtime.hpp"

namespace {

using test::kPatienceUs;

TEST(Event, PostsWithoutAWaiterMergeAndCostNoSystemCall) {
    auf::Event event;
    const test::SetEventCounter calls;
    for (int i = 0; i < 100; ++i) event.post();
    EXPECT_EQ(calls.count(), 0);
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));
    EXPECT_FALSE(event.wait(2000));
}

TEST(Event, NoWakeUpIsLostOrInventedWhileWaitsTimeOut) {
    // Each post is answered before the next, so every one must end exactly one wait, whoever's that is.
    constexpr int kPosts = 3000;
    auf::Event event;
    auf::Event answer;
    std::atomic<int> woken = 0;
    std::atomic<bool> done = false;
    test::onThreads(4, [&](int thread) {
        while (thread != 0 && !done) {
            if (!event.wait(1000)) continue;
            ++woken;
            answer.post();
        }
        for (int i = 0; thread == 0 && i < kPosts; ++i) {
            // The pause equals the waiters' time-out, so some posts arrive just as waits expire,
            // where a signal could get lost.
            if (i % 8 == 0) qel::sleep(1000);
            event.post();
            EXPECT_TRUE(answer.wait(kPatienceUs));
        }
        done = true;
    });
    EXPECT_EQ(woken, kPosts);
    EXPECT_FALSE(event.wait(2000));
}

TEST(Event, AsManyPostsWakeAsManySleepers) {
    constexpr int kSleepers = 4;
    for (int round = 0; round < 50; ++round) {
        auf::Event event;
        std::atomic<int> awake = 0;
        test::onThreads(kSleepers + 1, [&](int thread) {
            if (thread != 0) {
                EXPECT_TRUE(event.wait(kPatienceUs));
                ++awake;
                return;
            }
            // A post that finds no sleeper would merge with the next, so each is first seen to have found
            // one.
            for (int granted = 0; granted < kSleepers; threadYield()) {
                event.post();
                // If this poll gets the signal back, no sleeper had taken it and the post doesn't
                // count. If it fails, a sleeper was woken and `granted` goes up by one.
                granted += !event.wait(0);
            }
        });
        ASSERT_EQ(awake, kSleepers);
    }
}

TEST(Event, TheWokenThreadMayDestroyIt) {
    std::atomic<auf::Event*> current = nullptr;
    test::onThreads(2, [&](int thread) {
        for (int i = 0; i < 2000; ++i) {
            if (thread == 0) {
                const auto event = std::make_unique<auf::Event>();
                current = event.get();
                ASSERT_TRUE(event->wait(kPatienceUs));
                continue;
            }
            while (!current) threadYield();
            // The pointer is cleared before the post. Once woken, the other thread may destroy
            // this event and publish the next one, which a later clearing would wipe out, leaving
            // both threads waiting.
            current.exchange(nullptr)->post();
        }
    });
}

TEST(Event, ItsHandleSeesTheSameSignal) {
    auf::Event event;
    event.post();
    void*& handle = event.getQelEvent();
    EXPECT_TRUE(qel::eventWait(handle, 0));
    EXPECT_FALSE(event.wait(0));
    event.post();
    EXPECT_TRUE(qel::eventWait(handle, 0));
    qel::eventPost(handle);
    EXPECT_TRUE(event.wait(0));
}

}  // namespace
