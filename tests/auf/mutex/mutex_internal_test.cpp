#include "auf/mutex/mutex_core.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::internal::MutexCoreImp;

// The try runs on another thread because a recursive mutex would grant it again to its holder. If
// it succeeds, the lock is given back at once.
bool isFreeForOthers(auf::internal::MutexCore& mutex) {
    bool locked = false;
    test::onThreads(1, [&](int) {
        locked = mutex.tryLock();
        if (locked) mutex.unlock();
    });
    return locked;
}

// Stands in for the lock orderer, and writes down what it is told.
class Observer final : auf::internal::IMutexOrderObserver {
public:
    Observer() { auf::internal::g_mutexOrderer.publish(this); }
    ~Observer() { (void)auf::internal::g_mutexOrderer.withdraw(); }

    std::string events;

private:
    void locking(MutexCoreImp&, unsigned) override { events += "+ "; }
    void unlocking(MutexCoreImp&, unsigned) override { events += "- "; }
    void forget(MutexCoreImp&) override { events += "gone"; }
};

TEST(Mutex, ExcludesAndOnlyTheCheckedKindKnowsItsOwner) {
    auf::CheckedMutex checked("checked", true);
    auf::UncheckedMutex unchecked("unchecked");
    // The unchecked kind doesn't track its owner and answers true even though nobody has locked
    // it.
    EXPECT_TRUE(checked.isGood() && unchecked.lockedByCurrentThread());
    int counts[2] = {};
    test::onThreads(4, [&](int) {
        for (int i = 0; i < 5000; ++i) {
            {
                const std::lock_guard lock(unchecked);
                ++counts[0];
            }
            // False even while another of the four threads holds the mutex.
            EXPECT_FALSE(checked.lockedByCurrentThread());
            const std::lock_guard outer(checked);
            {
                const std::lock_guard inner(checked);
            }
            EXPECT_TRUE(checked.lockedByCurrentThread());
            ++counts[1];
        }
    });
    // 4 threads times 5000 rounds. The counters are plain ints, so a failure to exclude could lose
    // increments.
    EXPECT_THAT(counts, testing::Each(20'000));
}

TEST(Mutex, ReportsEachGrantedLockAndUnlockToTheOrderer) {
    Observer observer;
    {
        auf::UncheckedMutex unchecked("unchecked");
        const std::lock_guard silent(unchecked);
        auf::CheckedMutex mutex("checked", true);
        mutex.lock();
        EXPECT_TRUE(mutex.tryLock());
        EXPECT_FALSE(isFreeForOthers(mutex));
        mutex.unlock();
        mutex.unlock();
    }
    // The two "+" are the lock and the nested try. The unchecked mutex and the other thread's
    // failed try add nothing, and "gone" comes from the destructor at the end of the block.
    EXPECT_EQ(observer.events, "+ + - - gone");
}

}  // namespace
