#include "auf/object/live_count.hpp"

#include <atomic>

#include "auf/call.hpp"
#include "auf/event.hpp"
#include "auf/lifecycle/log.hpp"
#include "platform/core/load_order.hpp"
#include "platform/system/clock.hpp"

namespace auf {
namespace {

// The library holds one itself except while it waits, so that no other decrement has anything to post.
constinit std::atomic<int> g_liveCount = 1;

// It outlasts each stop, as a late post may still be on its way when the wait ends.
VANTREL_OUTLIVES_STATICS Event g_reachedZero;

void incrementCount() { g_liveCount.fetch_add(1, std::memory_order_relaxed); }

void decrementCount() {
    if (g_liveCount.fetch_sub(1, std::memory_order_acq_rel) == 1) g_reachedZero.post();
}

bool waitForZero(unsigned us) {
    const auto deadline = qel::internal::Deadline::after(us);
    while (g_liveCount != 0) {
        if (!g_reachedZero.wait(us == kWaitForever ? us : deadline.usLeft())) return false;
    }
    return true;
}

}  // namespace

unsigned g_configMaxObjectWaitUs = 30'000'000;
bool g_objectCheckDisabled = false;

void internal::incrementObjectCount(const Object* /*object*/) { incrementCount(); }
void internal::objectCountDecrement(const Object* /*object*/) { decrementCount(); }
void internal::callCountIncrement(const Call* /*call*/) { incrementCount(); }
void internal::callCountDecrement(const Call* /*call*/) { decrementCount(); }

void internal::awaitAllObjects() {
    if (g_objectCheckDisabled) return;
    AUF_LOG(g_aufLog, LL_Debug4, "Awaiting all Objects to be removed... ");
    logFlush();

    decrementCount();
    if (waitForZero(g_configMaxObjectWaitUs)) {
        AUF_LOG(g_aufLog, LL_Debug4, "done. No objects were leaked");
    } else {
        AUF_LOG(g_aufLog, LL_Error, "Timeout waiting for objects! Stuff was leaked!");
    }
    incrementCount();
}

}  // namespace auf
