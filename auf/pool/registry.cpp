/*
 * Keeps the process-wide table of thread pools, with the one manager and timer service behind
 * them. Standard pools are made when first asked for and published by compare-and-swap, so finding
 * one takes no lock; the creation lock guards only the making of the services. A slot owns its
 * aggregate, while the pool inside is counted and may outlive it. For shutdown,
 * quiesceThreadPools() holds back growth and stopThreadPools() takes everything down in a fixed
 * order.
 */
#include "auf/pool/registry.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "auf/dispatch/strand.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/pool/thread_pool.hpp"
#include "auf/pool/timeouts.hpp"
#include "auf/timer/timer_handler.hpp"
#include "platform/core/fatal.hpp"
#include "platform/system/clock.hpp"

namespace auf {

struct ThreadPoolAggregate {
    IntrusivePtr<ThreadPoolImp> pool;
};

namespace {

constexpr unsigned kFirstKeyedSlot = 3;
constexpr unsigned kSlotCount = kFirstKeyedSlot + kThreadPoolKeyCount;
constexpr unsigned kQuiescencePauseUs = 32'768;
constexpr unsigned kStrandWaitUs = 3'000'000;

struct StandardPool {
    const char* name;
    const SchedHint* hint;
};

// By slot.
constexpr StandardPool kStandardPools[] = {
    {"auf::ThreadPoolImp::workLoop (Generic)", &g_threadPoolNormalPriorityHint},
    {"auf::ThreadPoolImp::workLoop (Low)", &g_threadPoolLowPriorityHint},
    {"auf::ThreadPoolImp::workLoop (Normal)", &g_threadPoolNormalPriorityHint},
    {"auf::ThreadPoolImp::workLoop (High)", &g_threadPoolHighPriorityHint},
};

struct Services {
    // Must stay the first member, since the timer handler is constructed from it.
    IntrusivePtr<ThreadPoolManager> manager = ThreadPoolManager::start();
    IntrusivePtr<TimerHandler> timers = makeIntrusive<TimerHandler>(manager);
};

// Plain pointers, so that a process that exits without a stop destroys nothing whose threads are gone.
constinit std::atomic<ThreadPoolAggregate*> g_slots[kSlotCount] = {};
constinit std::atomic<Services*> g_services = nullptr;
CheckedMutex g_creationLock("ThreadPool general creation lock");

Services& services() {
    if (Services* const existing = g_services) return *existing;
    const std::lock_guard lock(g_creationLock);
    // The second look, under the lock, keeps two first callers from each making a set.
    if (!g_services) g_services = new Services;
    return *g_services;
}

// A priority of -1 wraps round to slot 0 and 2 gives slot 3, the last standard pool, while 3 or -2
// ends in the fatal error.
unsigned slotFor(ThreadPoolPriority priority) {
    const unsigned slot = static_cast<unsigned>(priority) + 1;
    if (slot >= std::size(kStandardPools)) VANTREL_FATAL(g_aufLog, kInvalidPriority, "Invalid priority");
    return slot;
}

// Takes over the aggregate either way: if another thread filled the slot first, the newcomer is
// stopped, drained and deleted.
bool registerInSlot(unsigned slot, ThreadPoolAggregate* aggregate) {
    ThreadPoolAggregate* empty = nullptr;
    if (g_slots[slot].compare_exchange_strong(empty, aggregate)) return true;
    destroyStandardAggregate(aggregate);
    return false;
}

const IntrusivePtr<ThreadPoolImp>& standardPool(ThreadPoolPriority priority) {
    const unsigned slot = slotFor(priority);
    if (!g_slots[slot]) registerInSlot(slot, createStandardAggregateForPrio(priority));
    // Loaded afresh, because after a lost race the pool to use is the winner's. The reference
    // points into the aggregate and lasts only as long as that does.
    return g_slots[slot].load()->pool;
}

void forEachPool(void (ThreadPoolImp::*operation)()) {
    for (const ThreadPoolAggregate* aggregate : g_slots) {
        if (aggregate) (*aggregate->pool.*operation)();
    }
}

void awaitStrands() {
    const auto allGone = [] { return internal::liveStrandCount() == 0; };
    // Looks every 10 ms for at most 3 s. A timeout is only logged, and the stop goes on.
    if (!qel::internal::Deadline::after(kStrandWaitUs).pollUntil(allGone, internal::kStopPollUs)) {
        AUF_LOG(g_aufLog, LL_Debug4, "ThreadPoolStop: Strand count %d, not dropped to 0.",
                internal::liveStrandCount());
    }
}

// The destructor of a discarded call may bring a pool back.
void destroyAllPools() {
    for (bool found = true; std::exchange(found, false);) {
        for (std::atomic<ThreadPoolAggregate*>& slot : g_slots) {
            // The slot is emptied before its pool is destroyed, so a discarded call that asks for
            // the pool gets a new one, which the next pass finds.
            ThreadPoolAggregate* const aggregate = slot.exchange(nullptr);
            found = found || aggregate;
            destroyStandardAggregate(aggregate);
        }
    }
}

}  // namespace

void internal::startThreadPools() { ThreadPoolImp::setQuiescing(false); }

void internal::quiesceThreadPools() {
    ThreadPoolImp::setQuiescing(true);
    qel::sleep(kQuiescencePauseUs);
}

// The order matters. Strands get their wait while the pools can still run them. All pools are
// stopped before any is drained, so what a discarded call posts to another registered pool is
// refused. The manager goes last, because the pools have their finished workers joined on it.
void internal::stopThreadPools() {
    Services* const running = g_services;
    if (!running) return;

    running->timers->stop();
    awaitStrands();
    forEachPool(&ThreadPoolImp::stop);
    running->timers->purge();
    forEachPool(&ThreadPoolImp::drain);
    logFlush();
    destroyAllPools();
    running->manager->stop();
    delete g_services.exchange(nullptr);
}

const char* internal::standardPoolName(ThreadPoolPriority priority) {
    return kStandardPools[slotFor(priority)].name;
}

TimerHandler& internal::timerService() { return *services().timers; }

ThreadTransport& globalThreadPoolTransport(ThreadPoolPriority priority) { return *standardPool(priority); }
IntrusivePtr<ThreadPoolTransport> globalThreadPoolTransport2(ThreadPoolPriority priority) {
    return standardPool(priority);
}

ThreadPoolAggregate* threadPoolCreateCompat(const SchedHint& hint, const char* name, const char* shortName) {
    return new ThreadPoolAggregate{makeIntrusive<ThreadPoolImp>(services().manager, hint, name, shortName)};
}

ThreadPoolAggregate* createStandardAggregateForPrio(ThreadPoolPriority priority) {
    const StandardPool& standard = kStandardPools[slotFor(priority)];
    return threadPoolCreateCompat(*standard.hint, standard.name, qel::threadPoolStringFromPriority(priority));
}

// Stopping first makes the pool refuse new posts before its queue is drained. For a pool that was
// stopped earlier, the second stop returns at once.
void destroyStandardAggregate(ThreadPoolAggregate* aggregate) {
    if (!aggregate) return;
    aggregate->pool->stop();
    aggregate->pool->drain();
    delete aggregate;
}

// Returns whether the aggregate sits under this key afterwards. A refused one is destroyed, unless
// it is registered already: then it lives on, and the answer is true for its own key and false for
// another.
bool threadPoolRegistryRegisterThreadPoolForKey(unsigned key, ThreadPoolAggregate* aggregate) {
    // Destroying a pool that is registered already would leave its place pointing at freed memory.
    const auto holds = [aggregate](const std::atomic<ThreadPoolAggregate*>& slot) {
        return slot.load() == aggregate;
    };
    if (aggregate && std::ranges::any_of(g_slots, holds)) {
        AUF_LOG(g_aufLog, LL_Warning, "Thread pool %p is registered already", aggregate);
        return key < kThreadPoolKeyCount && holds(g_slots[kFirstKeyedSlot + key]);
    }
    if (key < kThreadPoolKeyCount) return aggregate && registerInSlot(kFirstKeyedSlot + key, aggregate);
    AUF_LOG(g_aufLog, LL_Warning, "Invalid thread pool key %u", key);
    destroyStandardAggregate(aggregate);
    return false;
}

ThreadPoolAggregate* threadPoolFromKeyCore(unsigned slot) {
    return slot < kSlotCount ? g_slots[slot].load() : nullptr;
}

// The key is checked before the offset is added, since a 32-bit 4294967295 + 3 would wrap to slot
// 2.
IntrusivePtr<ThreadPoolTransport> threadPoolRegistryThreadPoolFromKey(unsigned key) {
    const ThreadPoolAggregate* const aggregate =
        key < kThreadPoolKeyCount ? threadPoolFromKeyCore(kFirstKeyedSlot + key) : nullptr;
    return aggregate ? aggregate->pool : nullptr;
}

// Returns whether the free bytes add up, whatever the flags say: a total of 100 matches 60 + 40
// but not 60 + 30. Without a global pool the result is true and `used` is 0. With `warn` set, an
// imbalance is logged even when `quiet` asks for silence.
bool threadPoolStats(bool warn, bool quiet, unsigned& used) {
    used = 0;
    const LockfreeStackPool* const pool = globalLockfreePool();
    if (!pool) return true;

    LockfreeStackPool::Stats stats;
    pool->stats(stats);
    used = pool->size() - stats.markerFreeBytes;
    const unsigned sum = stats.markerFreeBytes + stats.binFreeBytes;
    const bool balanced = stats.totalFreeBytes == sum;
    const bool complain = warn && !balanced;
    if (!quiet || complain) {
        constexpr char kPrefix[] = "Global pool: ";
        AUF_LOG(g_aufLog, LL_Debug4, "%sfree bytes (total, marker + bin: %u, %u + %u = %u)\n", kPrefix,
                stats.totalFreeBytes, stats.markerFreeBytes, stats.binFreeBytes, sum);
        AUF_LOG(g_aufLog, LL_Debug4, "%sbroken bytes %u\n", kPrefix, used);
    }
    if (complain) {
        AUF_LOG(g_aufLog, LL_Debug4, "WARNING: totalFreeBytes != binFreeBytes + markerFreeBytes!\n");
    }
    logFlush();
    return balanced;
}

bool threadPoolStats(bool warn) {
    unsigned used = 0;
    return threadPoolStats(warn, false, used);
}

}  // namespace auf
