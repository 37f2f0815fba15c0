#include "auf/object/live_count.hpp"

#include <atomic>

#include "auf/call.hpp"
#include "auf/event.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/lockfree/user_counted_ptr.hpp"
#include "auf/object/registry.hpp"
#include "platform/core/load_order.hpp"
#include "platform/sync/thread_local.hpp"
#include "platform/system/clock.hpp"
#include "qel/backtrace.hpp"

namespace auf {

bool g_logObjectCountChanges = false;
bool g_logObjectIds = false;
bool g_logObjectLeaks = false;
unsigned g_configMaxObjectWaitUs = 30'000'000;
bool g_objectCheckDisabled = false;

namespace {

// Counts from the library's load, so that an object made before a start is matched when it goes after one.
// The library holds 1 itself except while it waits, so that no other decrement has anything to post.
constinit std::atomic<int> g_liveCount = 1;

// Posted when the count reaches 0, from the first start of tracking until its stop, which takes it away only
// once the last decrement that found it has posted.
constinit internal::UserCountedPtr<Event> g_reachedZero;

// Objects and calls each count through a record of their own into the one count, so that the wait covers
// both.
class CountingRecord {
public:
    constexpr CountingRecord(std::atomic<int>& count, internal::UserCountedPtr<Event>& reachedZero)
        : count_(count), reachedZero_(reachedZero) {}

    void increment(const void* counted) {
        const int now = count_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (g_logObjectCountChanges) {
            AUF_LOG(g_aufLog, LL_Trace, "%p: incrementObjectCount: Object count now: %d", counted, now);
        }
    }

    void decrement(const void* counted) {
        const int now = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (g_logObjectCountChanges) {
            AUF_LOG(g_aufLog, LL_Trace, "%p: decrementCount: Object count now: %d", counted, now);
        }
        if (now != 0) return;
        if (const auto event = reachedZero_.use()) event->post();
    }

private:
    std::atomic<int>& count_;
    internal::UserCountedPtr<Event>& reachedZero_;
};

constinit CountingRecord g_objectCounting(g_liveCount, g_reachedZero);
constinit CountingRecord g_callCounting(g_liveCount, g_reachedZero);

// As taken at the last start.
constinit std::atomic<bool> g_keepIds = false;
constinit std::atomic<bool> g_keepRegistries = false;  // for objects, which ids need too
constinit std::atomic<bool> g_keepCalls = false;

// Guarded by the library's start mutex.
int g_trackingStarts = 0;

// Set while this thread logs an object's creation, which may create objects that are then only registered.
VANTREL_OUTLIVES_STATICS qel::internal::ThreadLocal<bool> g_loggingCreation;

void reportSurvivors() {
    if (g_keepRegistries.load(std::memory_order_relaxed)) internal::listSurvivors();
}

bool waitForZero(unsigned us) {
    Event* const event = g_reachedZero.peek();
    const auto deadline = qel::internal::Deadline::after(us);
    // A post may be left from a decrement that reached 0 earlier, in the last wait or without a match.
    while (g_liveCount.load(std::memory_order_acquire) != 0) {
        if (!event->wait(us == kWaitForever ? us : deadline.usLeft())) return false;
    }
    return true;
}

}  // namespace

void internal::incrementObjectCount(const Object* object) {
    g_objectCounting.increment(object);
    if (!g_keepRegistries.load(std::memory_order_relaxed)) return;
    const unsigned id = objectRegistry().add(object);
    if (!g_keepIds.load(std::memory_order_relaxed) || g_loggingCreation.get()) return;

    const qel::internal::ThreadLocal<bool>::Scope creating(g_loggingCreation, true);
    AUF_LOG(g_aufLog, LL_Trace, "Object ID %u (%p) created from:", id, object);
    qel::logBackTraceInfo();
    logFlush();
}

// Whatever was registered leaves the registry whatever the switches say now, or a later listing would read
// it.
void internal::objectCountDecrement(const Object* object) {
    const unsigned id = objectRegistry().remove(object);
    if (g_keepIds.load(std::memory_order_relaxed)) {
        AUF_LOG(g_aufLog, LL_Trace, "ObjectID %u (%p) destructing.", id, object);
    }
    g_objectCounting.decrement(object);
}

void internal::callCountIncrement(const Call* call) {
    g_callCounting.increment(call);
    if (g_keepCalls.load(std::memory_order_relaxed)) callRegistry().add(call);
}

void internal::callCountDecrement(const Call* call) {
    callRegistry().remove(call);
    g_callCounting.decrement(call);
}

void internal::takeObjectTrackingSwitches() {
    g_keepIds = g_logObjectIds;
    g_keepRegistries = g_logObjectIds || g_logObjectLeaks;
    g_keepCalls = g_logObjectLeaks;
}

void internal::startObjectTracking() {
    if (++g_trackingStarts == 1) g_reachedZero.publish(new Event);
}

void internal::awaitAllObjects() {
    if (--g_trackingStarts > 0) return;

    if (g_liveCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        g_reachedZero.peek()->post();
    } else {
        reportSurvivors();
    }
    if (!g_objectCheckDisabled) {
        AUF_LOG(g_aufLog, LL_Debug4, "Awaiting all Objects to be removed... ");
        logFlush();
        if (waitForZero(g_configMaxObjectWaitUs)) {
            AUF_LOG(g_aufLog, LL_Debug4, "done. No objects were leaked");
        } else {
            AUF_LOG(g_aufLog, LL_Error, "Timeout waiting for objects! Stuff was leaked!");
        }
    }
    reportSurvivors();
    g_liveCount.fetch_add(1, std::memory_order_relaxed);
}

void internal::stopObjectTracking() {
    if (g_trackingStarts == 0) delete g_reachedZero.withdraw();
}

void internal::abandonObjectTracking() {
    --g_trackingStarts;
    stopObjectTracking();
}

}  // namespace auf
