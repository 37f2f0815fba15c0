/*
 * Exercises mutexes, semaphores, events, flags, thread-local slots and atomics through what other
 * threads can see of them. Waits that should fail use short or zero timeouts. Those with
 * kWaitForever are made where the call must return at once, so a regression there shows as a hang.
 */
#include "qel/sync.hpp"

#include "qel/atomic.hpp"
#include "tests/support/runtime.hpp"

namespace {

TEST(Mutex, ExcludesOtherThreadsUntilEveryLockIsUndone) {
    for (const bool recursive : {false, true}) {
        qel::WinMutex mutex;
        ASSERT_TRUE(qel::mutexCreate(mutex, recursive, "test"));
        // The attempt is made on another thread because the owner of a recursive mutex would get
        // in again. A successful attempt is undone, which leaves the mutex as it was found.
        const auto isFreeForOthers = [&] {
            bool locked = false;
            test::onThreads(1, [&](int) {
                locked = qel::mutexTryLock(mutex);
                if (locked) qel::mutexUnlock(mutex);
            });
            return locked;
        };
        qel::mutexLock(mutex);
        // Two locks and one unlock leave one lock outstanding, so the mutex must still be closed
        // to others.
        if (recursive) {
            qel::mutexLock(mutex);
            qel::mutexUnlock(mutex);
        }
        EXPECT_FALSE(isFreeForOthers());
        qel::mutexUnlock(mutex);
        EXPECT_TRUE(isFreeForOthers());
        qel::mutexDestroy(mutex);
    }
}

TEST(Waitables, ASemaphoreCountsPostsAndAnEventDoesNot) {
    void* semaphore = nullptr;
    void* event = nullptr;
    ASSERT_TRUE(qel::semaCreate(semaphore, "") && qel::eventCreate(event, ""));
    for (int i = 0; i < 2; ++i) {
        qel::semaPost(semaphore);
        qel::eventPost(event);
    }
    EXPECT_TRUE(qel::semaWait(semaphore, 0) && qel::semaWait(semaphore, qel::kWaitForever));
    // Both posts are used up by now: 2 - 1 - 1 = 0. The event got two posts as well, but the
    // second found it already set, so one wait succeeds and the next fails.
    EXPECT_FALSE(qel::semaWait(semaphore, 999));
    EXPECT_TRUE(qel::eventWait(event, 0));
    EXPECT_FALSE(qel::eventWait(event, 2000));

    qel::semaDestroy(semaphore);
    qel::eventDestroy(event);
    EXPECT_FALSE(qel::semaGood(semaphore) || qel::eventGood(event));
    EXPECT_FALSE(qel::semaWait(semaphore, qel::kWaitForever));
}

TEST(Waitables, AFlagStaysRaisedUntilItIsReleased) {
    qel::FlagImpl* flag = nullptr;
    ASSERT_TRUE(qel::flagCreate(flag, ""));
    // One thread raises and two wait. The flag stays up, so both waiters get through whether they
    // arrive before or after the raise.
    test::onThreads(3, [&](int i) {
        EXPECT_TRUE(i == 0 ? qel::flagRaise(flag) : qel::flagWait(flag, test::kPatienceUs));
    });
    EXPECT_FALSE(qel::flagRaise(flag));
    qel::flagRelease(flag);
    EXPECT_FALSE(qel::flagWait(flag, 0));
    EXPECT_TRUE(qel::flagRaise(flag));
    qel::flagDestroy(flag);
    EXPECT_FALSE(qel::flagWait(flag, qel::kWaitForever));
}

TEST(ThreadLocalSlot, EachThreadHasItsOwnValue) {
    qel::priv::TLSEntry slot;
    slot.set(-7);
    test::onThreads(2, [&](int i) {
        // The -7 set by the creating thread must not show here; a thread that has set nothing
        // reads 0.
        EXPECT_EQ(slot.get(), 0);
        slot.set(i + 1);
    });
    EXPECT_EQ(slot.get(), -7);
    // Windows gives a process at most 1088 such indexes, so 2000 entries must run out.
    EXPECT_FATAL(new qel::priv::TLSEntry[2000], 13, "TLS_OUT_OF_INDEXES");
}

TEST(Atomics, ReturnTheNewOrTheOldValue) {
    int value = 5;
    // The add returns the new value, 5 - 5 = 0, while both exchanges that follow return the value
    // they found.
    EXPECT_EQ(qel::atomicAddI(&value, -5), 0);
    EXPECT_EQ(qel::exchangeI(&value, 8), 0);
    EXPECT_FALSE(qel::compareExchangeI(&value, 7, 1));
    EXPECT_EQ(qel::compareExchangeValI(&value, 8, 9), 8);
    EXPECT_EQ(value, 9);

    // Every step changes both halves, so a torn exchange would show.
    constexpr std::int64_t kStep = 0x100000001;
    alignas(8) std::int64_t wide = 0;
    test::onThreads(4, [&](int) {
        for (int i = 0; i < 10'000; ++i) {
            while (true) {
                // Comparing with 0 and storing 0 changes nothing, whatever the value is, so this
                // is an atomic read of all 64 bits, also where a plain load would take two steps.
                const std::int64_t seen = qel::compareExchangeValI64(&wide, 0, 0);
                if (qel::compareExchangeI64(&wide, seen, seen + kStep)) break;
            }
        }
    });
    // Both halves end at 40,000, far below a carry from the low half into the high one.
    EXPECT_EQ(wide, 40'000 * kStep);
}

}  // namespace
