#include "auf/event.hpp"
#include "tests/support/runtime.hpp"

namespace {

TEST(Latch, EveryWaitEndsOnceItIsRaisedWhateverTheOrder) {
    for (int round = 0; round < 200; ++round) {
        auf::internal::Latch latch;
        std::atomic<int> ended = 0;
        test::onThreads(4, [&](int thread) {
            if (thread == 0) return latch.raise();
            // The first sleeper creates the system's flag, racing the raise and the other sleepers.
            const unsigned us = thread == 1 ? 0 : test::kPatienceUs;
            while (!latch.wait(us)) threadYield();
            ++ended;
        });
        ASSERT_EQ(ended, 3) << round;
        EXPECT_TRUE(latch.wait(0));
    }
}

}  // namespace
