/*
 * Three threads keep borrowing a shared object while a fourth publishes, withdraws, overwrites and
 * deletes a fresh one 200 times, so a withdrawal that returned too early would be a data race.
 */
#include "auf/lockfree/user_counted_ptr.hpp"

#include "tests/support/runtime.hpp"

namespace {

struct Service {
    int value = 42;
};

TEST(UserCountedPtr, WithdrawWaitsForEveryUserOfTheObject) {
    constexpr int kRounds = 200;
    auf::internal::UserCountedPtr<Service> current;
    std::atomic<bool> done = false;
    std::atomic<int> uses = 0;
    test::onThreads(4, [&](int thread) {
        if (thread != 0) {
            while (!done) {
                // A plain read, which races with the withdrawer's write below unless withdraw waits for it.
                if (const auto service = current.use()) uses += service->value == 42;
            }
            return;
        }
        for (int round = 0; round < kRounds; ++round) {
            // The wait below compares a running total, so round 0 may withdraw an object that
            // nobody used.
            current.publish(new Service);
            while (uses < round) threadYield();
            Service* const withdrawn = current.withdraw();
            withdrawn->value = 0;
            delete withdrawn;
        }
        done = true;
    });
    EXPECT_EQ(current.use().get(), nullptr);
    // The last round, 199, went on only once the total had reached 199, and it never falls.
    EXPECT_GE(uses, kRounds - 1);
}

}  // namespace
