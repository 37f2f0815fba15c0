#include "auf/mutex/deadlock_monitor.hpp"

#include <mutex>
#include <utility>

#include "auf/lifecycle/log.hpp"
#include "auf/mutex/mutex_core.hpp"
#include "auf/mutex_diagnostics.hpp"
#include "platform/core/fatal.hpp"
#include "qel/backtrace.hpp"
#include "qel/clock.hpp"
#include "qel/strings.hpp"
#include "qel/thread.hpp"

namespace auf {

bool g_configMutexDeadlockMonitorEnabled = false;
unsigned g_configMutexDeadlockMonitorPendingTimeout = 30'000'000;
unsigned g_configMutexDeadlockMonitorCheckPeriod = 10'000'000;

namespace internal {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr std::uint32_t kPublished = 0x80000000;
constexpr std::uint32_t kPins = 0x7FFFFFFF;
constexpr unsigned kRecheckUs = 10'000;

// A report reads the times of a slot while its owner writes them, and must not see half of one.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// Set on a thread while it reports.
qel::priv::TLSEntry g_reporting;

class ReportingScope {
public:
    ReportingScope() { g_reporting.set(1); }
    ~ReportingScope() { g_reporting.set(0); }
    ReportingScope(const ReportingScope&) = delete;
    ReportingScope& operator=(const ReportingScope&) = delete;
};

}  // namespace

constinit UserCountedPtr<MutexDeadlockMonitor> g_deadlockmonitor;

MutexDeadlockMonitor::MutexDeadlockMonitor() : thread_(ThreadRef::initial()) {}

MutexDeadlockMonitor::~MutexDeadlockMonitor() {
    for (Block* block = first_.next.load(); block;) delete std::exchange(block, block->next.load());
}

MutexDeadlockMonitor* MutexDeadlockMonitor::create() { return new MutexDeadlockMonitor; }
void MutexDeadlockMonitor::destroy() { delete this; }

bool MutexDeadlockMonitor::isGood() const { return thread_.isGood() && runMutex_.isGood() && wake_.isGood(); }

void MutexDeadlockMonitor::start() {
    MutexDeadlockMonitor* const monitor = create();
    if (!monitor->isGood() || !monitor->verdictMutex_.isGood() || !monitor->reportMutex_.isGood()) {
        AUF_LOG(g_aufLog, LL_Debug4, "Failed to initialize mutex deadlock monitor\n");
        monitor->destroy();
        return;
    }
    {
        const std::lock_guard lock(monitor->runMutex_);
        if (!monitor->stopping_ && !monitor->started_) {
            ThreadRef thread("MutexDeadlockMonitor::m_thread");
            if (thread.isGood()) {
                thread.setSchedHint(g_threadPoolLowPriorityHint);
                thread.start([monitor] { monitor->run(); });
                monitor->thread_ = thread;
                monitor->started_ = true;
            }
        }
    }
    g_deadlockmonitor.publish(monitor);
}

void MutexDeadlockMonitor::stop() {
    MutexDeadlockMonitor* const monitor = g_deadlockmonitor.withdraw();
    if (!monitor) return;
    {
        const std::lock_guard lock(monitor->runMutex_);
        if (std::exchange(monitor->started_, false)) {
            monitor->stopping_ = true;
            monitor->wake_.post();
            monitor->thread_.join();
        }
    }
    monitor->destroy();
}

bool MutexDeadlockMonitor::active() { return g_deadlockmonitor.peek() != nullptr; }

void MutexDeadlockMonitor::setEvFct(EventFunction function, bool endOnDeadlock) {
    eventFunction_ = function;
    endOnDeadlock_ = endOnDeadlock;
}

void MutexDeadlockMonitor::notify(DeadLckEventType type) const {
    if (const EventFunction function = eventFunction_.load()) function(type);
}

// Slots

unsigned MutexDeadlockMonitor::claim(MutexCoreImp& mutex, unsigned thread, bool onlyTrying) {
    Block* block = &first_;
    for (unsigned base = 0;; base += kSlotsPerBlock) {
        for (unsigned i = 0; i < kSlotsPerBlock; ++i) {
            Slot& slot = block->slots[i];
            std::uint32_t free = 0;
            if (slot.state.load(kRelaxed) != 0 || !slot.state.compare_exchange_strong(free, 1)) continue;
            slot.mutex.store(&mutex, kRelaxed);
            slot.name.store(mutex.name, kRelaxed);
            slot.thread.store(thread, kRelaxed);
            slot.waitStart.store(qel::highPrecisionTimestamp(), kRelaxed);
            slot.acquired.store(0, kRelaxed);
            slot.onlyTrying.store(onlyTrying, kRelaxed);
            slot.refused.store(false, kRelaxed);
            slot.state.fetch_add(kPublished);  // Our pin stays: it is the owner's.
            return base + i;
        }
        Block* next = block->next.load();
        if (!next) {
            auto* const fresh = new Block;
            if (block->next.compare_exchange_strong(next, fresh)) {
                next = fresh;
            } else {
                delete fresh;
            }
        }
        block = next;
    }
}

MutexDeadlockMonitor::Slot* MutexDeadlockMonitor::slot(unsigned index) {
    Block* block = &first_;
    for (unsigned blocks = index / kSlotsPerBlock; block && blocks > 0; --blocks) block = block->next.load();
    return block ? &block->slots[index % kSlotsPerBlock] : nullptr;
}

// Null for a slot that an earlier monitor handed out.
MutexDeadlockMonitor::Slot* MutexDeadlockMonitor::ownSlot(MutexCoreImp& mutex, unsigned index) {
    Slot* const found = slot(index);
    if (!found || !(found->state.load(kRelaxed) & kPublished) || found->mutex.load(kRelaxed) != &mutex ||
        found->thread.load(kRelaxed) != threadCurrentId()) {
        return nullptr;
    }
    return found;
}

void MutexDeadlockMonitor::release(Slot& slot) { slot.state.fetch_add(kPins); }

template <typename Visit>
void MutexDeadlockMonitor::forEachSlot(Visit visit) {
    for (Block* block = &first_; block; block = block->next.load()) {
        for (Slot& slot : block->slots) visit(slot);
    }
}

void MutexDeadlockMonitor::markAcquired(MutexCoreImp& mutex, unsigned index) {
    if (Slot* const own = ownSlot(mutex, index)) own->acquired.store(qel::highPrecisionTimestamp(), kRelaxed);
}

void MutexDeadlockMonitor::releaseSlot(MutexCoreImp& mutex, unsigned index) {
    if (Slot* const own = ownSlot(mutex, index)) release(*own);
}

void MutexDeadlockMonitor::forget(MutexCoreImp& mutex) {
    if (readers_ == 0) return;  // A reader that comes later finds no published slot that names the mutex.
    forEachSlot([&](Slot& slot) {
        for (;;) {
            const std::uint32_t state = slot.state.load();
            const std::uint32_t readerPins = (state & kPins) - ((state & kPublished) ? 1 : 0);
            if (slot.mutex.load(kRelaxed) != &mutex || readerPins == 0) break;
            threadYield();
        }
    });
}

// Reading

// A slot that is published is pinned while it is copied, and the mutex that it names is read meanwhile: a
// mutex waits in its destructor for the pins on slots that name it (see forget). The name is copied too,
// since the mutex may go as soon as the pin does.
std::optional<MutexDeadlockMonitor::SlotCopy> MutexDeadlockMonitor::read(Slot& slot) {
    std::optional<SlotCopy> copy;
    ++readers_;
    std::uint32_t state = slot.state.load();
    while (state & kPublished) {
        if (!slot.state.compare_exchange_weak(state, state + 1)) continue;
        MutexCoreImp* const mutex = slot.mutex.load(kRelaxed);
        copy = SlotCopy{mutex,
                        slot.thread.load(kRelaxed),
                        slot.waitStart.load(kRelaxed),
                        slot.acquired.load(kRelaxed),
                        slot.onlyTrying.load(kRelaxed),
                        slot.refused.load(kRelaxed),
                        mutex->owner.load(kRelaxed),
                        mutex->lockCount.load(kRelaxed),
                        {}};
        const char* const name = slot.name.load(kRelaxed);
        qel::strlcpy(copy->name, name ? name : "", sizeof copy->name);
        slot.state.fetch_sub(1);
        break;
    }
    --readers_;
    return copy;
}

// Registration

std::optional<unsigned> MutexDeadlockMonitor::registerWait(MutexCoreImp& mutex, unsigned thread,
                                                           bool onlyTrying) {
    if (g_reporting.get() != 0) return kNoSlot;
    const unsigned index = claim(mutex, thread, onlyTrying);
    const unsigned owner = mutex.owner.load(kRelaxed);
    if (owner == MutexCoreImp::kNone || owner == thread) return index;
    const std::optional<SlotCopy> cycle = findCycle(mutex, index, thread, owner, onlyTrying);
    if (!cycle) return index;

    const ReportingScope reporting;
    // Held until the process ends or the lock is refused, so that the monitor's thread cannot stop this one.
    const std::lock_guard report(reportMutex_);
    if (onlyTrying) {
        AUF_LOG(g_aufLog, LL_Warning,
                "auf::Mutex::tryLock(): Thread %u is trying to lock %s (%p), which is owned by thread %u, "
                "which is waiting for %s (%p), which is owned by thread %u\n",
                thread, mutex.name, static_cast<void*>(&mutex), owner, cycle->name,
                static_cast<void*>(cycle->mutex), thread);
    } else {
        AUF_LOG(g_aufLog, LL_Warning,
                "auf::Mutex::lock(): Thread %u is trying to lock %s (%p), which is owned by thread %u, "
                "which is waiting for %s (%p), which owned by thread %u\n",
                thread, mutex.name, static_cast<void*>(&mutex), owner, cycle->name,
                static_cast<void*>(cycle->mutex), thread);
    }
    notify(onlyTrying ? kDeadlockAtTryLock : kDeadlockAtLock);
    dump();
    if (onlyTrying) return index;
    if (endOnDeadlock_) {
        VANTREL_FATAL(g_aufLog, kUnspecified, "Exiting due to deadlock in thread %u\n", thread);
    }
    release(*slot(index));
    return std::nullopt;
}

// The owner's slot when the owner waits for a mutex that the caller holds. Of two threads that close one
// cycle at once only one finds it: the first marks its own slot refused, and the other's search skips that.
std::optional<MutexDeadlockMonitor::SlotCopy> MutexDeadlockMonitor::findCycle(MutexCoreImp& mutex,
                                                                              unsigned index, unsigned thread,
                                                                              unsigned owner,
                                                                              bool onlyTrying) {
    const std::lock_guard verdict(verdictMutex_);
    std::optional<SlotCopy> found;
    forEachSlot([&](Slot& slot) {
        // Ordered after our own slot's publication, so that of two threads that close a cycle at once at
        // least one sees the other's slot.
        if (found || !(slot.state.load() & kPublished) || slot.thread.load(kRelaxed) != owner) return;
        const std::optional<SlotCopy> copy = read(slot);
        if (!copy || copy->thread != owner || copy->acquired != 0 || copy->onlyTrying || copy->refused) {
            return;
        }
        if (copy->mutexOwner == thread && mutex.owner.load(kRelaxed) == owner) found = copy;
    });
    if (found && !onlyTrying) this->slot(index)->refused.store(true, kRelaxed);
    return found;
}

// Each published slot with the backtrace of its thread, in index order.
void MutexDeadlockMonitor::dump() {
    forEachSlot([&](Slot& slot) {
        const std::optional<SlotCopy> copy = read(slot);
        if (!copy) return;
        if (copy->acquired != 0) {
            AUF_LOG(g_aufLog, LL_Warning, "auf::Mutex lock attempt: Thread %u holding %s (%p)\n",
                    copy->thread, copy->name, static_cast<void*>(copy->mutex));
        } else {
            AUF_LOG(g_aufLog, LL_Warning, "auf::Mutex lock attempt: Thread %u waiting for %s (%p)\n",
                    copy->thread, copy->name, static_cast<void*>(copy->mutex));
        }
        qel::logBackTraceInfoForThread(copy->thread);
    });
}

// The monitor's thread

void MutexDeadlockMonitor::run() {
    AUF_LOG(g_aufLog, LL_Debug4, "MutexDeadlockMonitor thread running at interval: %u",
            g_configMutexDeadlockMonitorCheckPeriod);
    while (!stopping_) {
        if (check(false)) {
            wake_.wait(kRecheckUs);
            check(true);
        }
        wake_.wait(g_configMutexDeadlockMonitorCheckPeriod);
    }
}

// True when a long wait was for a mutex without an owner, whose waiter is probably just getting it: the
// final check after a short pause reports it even so.
bool MutexDeadlockMonitor::check(bool final) {
    const ReportingScope reporting;
    const std::lock_guard report(reportMutex_);
    AUF_LOG(g_aufLog, LL_Debug4, "MutexDeadlockMonitor periodic check starting\n");
    const std::uint64_t now = qel::highPrecisionTimestamp();
    const std::uint64_t timeout = qel::hpFromUsEx(g_configMutexDeadlockMonitorPendingTimeout);
    bool recheck = false;
    bool reported = false;
    forEachSlot([&](Slot& slot) {
        const std::optional<SlotCopy> copy = read(slot);
        // A waiter that owns the mutex already has got it, and is about to say so.
        if (!copy || copy->acquired != 0 || copy->onlyTrying || copy->mutexOwner == copy->thread ||
            now - copy->waitStart < timeout) {
            return;
        }
        if (copy->mutexOwner == MutexCoreImp::kNone && !final) {
            recheck = true;
            return;
        }
        AUF_LOG(g_aufLog, LL_Warning,
                "auf::Mutex possible deadlock: Thread %u waited %u ms for mutex %s (%p), owned by thread %u "
                "count: %u\n",
                copy->thread, qel::msFromHp(static_cast<std::int64_t>(now - copy->waitStart)), copy->name,
                static_cast<void*>(copy->mutex), copy->mutexOwner, copy->mutexLockCount);
        notify(kPossibleDeadlock);
        reported = true;
    });
    if (reported) dump();
    AUF_LOG(g_aufLog, LL_Debug4, "MutexDeadlockMonitor periodic check done\n");
    return recheck;
}

}  // namespace internal
}  // namespace auf
