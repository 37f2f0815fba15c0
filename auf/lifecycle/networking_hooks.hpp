// How networking, which starts by itself on first use, takes part in the library's start and stop.
#pragma once

#include <atomic>

#include "qel/api.hpp"

namespace auf::internal {

// Each is null until its owner first runs, and then stays.
struct NetworkingHooks {
    using Hook = std::atomic<void (*)()>;
    // Is given the microseconds that it may take, and returns whether it has finished.
    using BudgetedHook = std::atomic<bool (*)(unsigned budgetUs)>;

    Hook networkingStartAgain = nullptr;
    Hook selectReactorStartAgain = nullptr;

    // Before the wait for objects.
    Hook selectReactorPreShutdown = nullptr;
    Hook networkingPreShutdown = nullptr;

    // After it.
    BudgetedHook selectReactorShutdown = nullptr;
    Hook messageReactorShutdown = nullptr;
    BudgetedHook networkingShutdown = nullptr;

    std::atomic<bool (*)()> isIPv6Capable = nullptr;
};

extern NetworkingHooks g_networkingHooks;

}  // namespace auf::internal
