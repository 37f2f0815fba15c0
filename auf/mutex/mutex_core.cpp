/*
 * Wraps a platform mutex so that checked mutexes report each lock and unlock to two optional
 * observers, the order watcher and the deadlock monitor; unchecked ones go straight to the
 * platform. A lock registers a wait, blocks, then records the holder, and the last unlock undoes
 * that record before letting the mutex go. Either observer may be absent at any call, so each is
 * looked up afresh.
 */
#include "auf/mutex/mutex_core.hpp"

#include <optional>
#include <utility>

#include "auf/mutex/deadlock_monitor.hpp"
#include "qel/thread.hpp"

namespace auf::internal {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr unsigned kNone = MutexCoreImp::kNone;

// The monitor is not kept in use while the thread blocks, or stopping it could wait for ever.
std::optional<unsigned> registerWait(MutexCoreImp& imp, unsigned thread, bool onlyTrying) {
    const auto monitor = g_deadlockmonitor.use();
    return monitor ? monitor->registerWait(imp, thread, onlyTrying) : kNone;
}

void report(MutexCoreImp& imp, unsigned slot, void (MutexDeadlockMonitor::*event)(MutexCoreImp&, unsigned)) {
    if (slot == kNone) return;
    if (const auto monitor = g_deadlockmonitor.use()) (monitor.get()->*event)(imp, slot);
}

// Runs with the mutex held, so relaxed load and store suffice for the count. A recursive second
// lock takes the count from 1 to 2 and gives its new slot back; the first slot stands for the
// whole hold.
void recordOwnership(MutexCoreImp& imp, unsigned thread, unsigned slot) {
    const unsigned heldBefore = imp.lockCount.load(kRelaxed);
    imp.lockCount.store(heldBefore + 1, kRelaxed);
    if (heldBefore != 0) return report(imp, slot, &MutexDeadlockMonitor::releaseSlot);
    report(imp, slot, &MutexDeadlockMonitor::markAcquired);
    imp.waitSlot = slot;
    imp.owner.store(thread, kRelaxed);
}

}  // namespace

constinit UserCountedPtr<IMutexOrderObserver> g_mutexOrderer;

MutexCore::MutexCore(const char* name, bool recursive, bool checked) : imp_(new MutexCoreImp) {
    // Only the pointer is kept, so the text must outlive the mutex.
    imp_->name = name;
    imp_->checked = checked;
    imp_->recursive = recursive;
    if (qel::mutexCreate(imp_->mutex, recursive, name)) imp_->goodMarker = MutexCoreImp::kGoodMarker;
}

MutexCore::~MutexCore() {
    if (imp_->checked) {
        // Both observers must drop the record before it is freed, since they keep pointers to it.
        if (const auto orderer = g_mutexOrderer.use()) orderer->forget(*imp_);
        if (const auto monitor = g_deadlockmonitor.use()) monitor->forget(*imp_);
    }
    qel::mutexDestroy(imp_->mutex);
    delete imp_;
}

bool MutexCore::isGood() const { return imp_->goodMarker == MutexCoreImp::kGoodMarker; }
const char* MutexCore::name() const { return imp_->name; }
bool MutexCore::checked() const { return imp_->checked; }
bool MutexCore::lockedByCurrentThread() const {
    // Unchecked mutexes record no owner, so the answer for them is always true.
    return !imp_->checked || imp_->owner.load(kRelaxed) == threadCurrentId();
}

void MutexCore::lock() {
    MutexCoreImp& imp = *imp_;
    if (!imp.checked) return qel::mutexLock(imp.mutex);

    const unsigned thread = threadCurrentId();
    // Told before blocking, so an inversion is reported even if this lock then never returns.
    if (const auto orderer = g_mutexOrderer.use()) orderer->locking(imp, thread);

    const std::optional<unsigned> slot = registerWait(imp, thread, false);
    if (!slot) {
        // The caller returns without the mutex; the flag lets its later unlock be told from the
        // owner's.
        imp.broken = true;
        return;
    }
    qel::mutexLock(imp.mutex);
    recordOwnership(imp, thread, *slot);
}

bool MutexCore::tryLock() {
    MutexCoreImp& imp = *imp_;
    if (!imp.checked) return qel::mutexTryLock(imp.mutex);

    const unsigned thread = threadCurrentId();
    const unsigned slot = registerWait(imp, thread, true).value_or(kNone);
    if (!qel::mutexTryLock(imp.mutex)) {
        report(imp, slot, &MutexDeadlockMonitor::releaseSlot);
        return false;
    }
    // Told only after success, as a failed try has no unlock to take the entry back.
    if (const auto orderer = g_mutexOrderer.use()) orderer->locking(imp, thread);
    recordOwnership(imp, thread, slot);
    return true;
}

void MutexCore::unlock() {
    MutexCoreImp& imp = *imp_;
    if (!imp.checked) return qel::mutexUnlock(imp.mutex);

    // Comes before the refusal check because lock() announced refused locks too.
    if (const auto orderer = g_mutexOrderer.use()) orderer->unlocking(imp, threadCurrentId());
    if (imp.broken.load(kRelaxed) && !lockedByCurrentThread()) return;  // This thread's lock was refused.

    const unsigned stillHeld = imp.lockCount.load(kRelaxed) - 1;
    imp.lockCount.store(stillHeld, kRelaxed);
    if (stillHeld == 0) {
        // Cleared while still holding the mutex; after the platform unlock the next holder may
        // already be writing these fields.
        imp.owner.store(kNone, kRelaxed);
        report(imp, std::exchange(imp.waitSlot, kNone), &MutexDeadlockMonitor::releaseSlot);
    }
    qel::mutexUnlock(imp.mutex);
}

}  // namespace auf::internal
