#include "auf/lockfree_queue.hpp"
#include "tests/support/runtime.hpp"

namespace {

class Queue : public testing::Test {
protected:
    void TearDown() override {
        const test::Override strict(auf::g_configLockfreeStackPoolCheckAssertsForLeaks, 1);
        EXPECT_TRUE(pool_.check()) << "A node was leaked or freed twice";
    }

    auf::LockfreeStackPool pool_{12};
};

TEST_F(Queue, TellsANullPayloadFromNone) {
    auf::LockfreeQueue queue(pool_);
    int value = 0;
    bool ok = true;
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.dequeue(&ok), nullptr);
    EXPECT_FALSE(ok);

    EXPECT_EQ(queue.freeNode(queue.allocNode(&value)), &value);
    const int reserved = queue.allocNode(&value);
    ASSERT_TRUE(queue.enqueue(nullptr));
    queue.enqueueNode(reserved);
    EXPECT_FALSE(queue.empty());
    EXPECT_EQ(queue.dequeue(&ok), nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(auf::LockfreeQueue(queue).dequeue(nullptr), &value);
}

TEST_F(Queue, RefusesWhenThePoolIsExhaustedAndFreesWhatIsLeftInIt) {
    auf::LockfreeQueue queue(pool_);
    while (queue.enqueue(nullptr)) {
    }
    auf::LockfreeQueue second(pool_);
    EXPECT_FALSE(second.isGood());
    EXPECT_FALSE(second.enqueue(nullptr));
    queue.dequeue(nullptr);
    EXPECT_TRUE(queue.enqueue(nullptr));
}

TEST_F(Queue, ManyProducersAndConsumersLoseRepeatAndReorderNothing) {
    constexpr int kProducers = 4;
    constexpr int kEach = 30'000;
    auf::LockfreeQueue queue(pool_);
    std::vector<std::atomic<int>> timesSeen(std::size_t{kProducers} * kEach);
    std::atomic<int> left = kProducers * kEach;

    const auto consume = [&] {
        std::ptrdiff_t newest[kProducers] = {};
        while (left > 0) {
            auto* const item =
                static_cast<std::atomic<int>*>(queue.empty() ? nullptr : queue.dequeue(nullptr));
            if (!item) {
                threadYield();
                continue;
            }
            const std::ptrdiff_t index = item - timesSeen.data();
            EXPECT_GE(index, std::exchange(newest[index / kEach], index));
            ++*item;
            --left;
        }
    };
    test::onThreads(kProducers + 3, [&](int thread) {
        if (thread >= kProducers) return consume();
        for (int i = 0; i < kEach; ++i) {
            while (!queue.enqueue(timesSeen.data() + std::ptrdiff_t{thread} * kEach + i)) threadYield();
        }
    });
    EXPECT_EQ(std::count(timesSeen.begin(), timesSeen.end(), 1), kProducers * kEach);
    EXPECT_TRUE(queue.empty());
}

}  // namespace
