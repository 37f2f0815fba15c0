#include "auf/lifecycle/networking_hooks.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::internal::g_networkingHooks;

std::string g_trace;
unsigned g_budgets[2];
bool g_reactorStops = true;

template <char kLetter>
void note() {
    g_trace += auf::g_aufInitShutdown ? kLetter : '?';
}

TEST(NetworkingHooks, RunInOrderAndShareOneBudget) {
    g_networkingHooks.networkingStartAgain = note<'a'>;
    g_networkingHooks.selectReactorStartAgain = note<'b'>;
    g_networkingHooks.selectReactorPreShutdown = note<'c'>;
    g_networkingHooks.networkingPreShutdown = note<'d'>;
    g_networkingHooks.selectReactorShutdown = [](unsigned budgetUs) {
        note<'e'>();
        g_budgets[0] = budgetUs;
        qel::sleep(20'000);
        return g_reactorStops;
    };
    g_networkingHooks.messageReactorShutdown = note<'f'>;
    g_networkingHooks.networkingShutdown = [](unsigned budgetUs) {
        note<'g'>();
        g_budgets[1] = budgetUs;
        return true;
    };

    const struct {
        unsigned budgetUs;
        bool reactorStops;
        unsigned leastLeft, mostLeft;
    } cases[] = {
        {60'000'000, true, 1, 59'990'000}, {60'000'000, false, 0, 0}, {1000, true, 0, 0}, {0, true, 0, 0}};
    // Budgets of 1 ms and 0 may end the wait for objects before the start's own work is done.
    const test::LeaksOnPurpose shortWaits;
    for (const auto& [budgetUs, reactorStops, leastLeft, mostLeft] : cases) {
        const test::Override budget(auf::g_configMaxObjectWaitUs, budgetUs);
        g_reactorStops = reactorStops;
        g_trace.clear();
        ASSERT_TRUE(auf::init());
        auf::stop();
        EXPECT_EQ(g_trace, "abcdefg");
        EXPECT_EQ(g_budgets[0], budgetUs);
        EXPECT_TRUE(g_budgets[1] >= leastLeft && g_budgets[1] <= mostLeft) << g_budgets[1];
    }
}

}  // namespace
