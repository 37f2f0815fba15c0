/*
 * Lets one thread at a time into the normal chain and records which one, so that a nested call
 * from that thread is turned away instead of locking the mutex twice.
 */
#include "auf/log/core/chains.hpp"

#include "platform/core/load_order.hpp"

namespace auf::internal {
namespace {

VANTREL_OUTLIVES_STATICS qel::internal::ActiveOnThread<LogChains> g_calling;

}  // namespace

LogChains::Calling& LogChains::calling() { return g_calling; }

bool LogChains::enterNormal() {
    if (isCallerInsideNormal()) return false;
    if (!wedged) {
        // Waiting is right only while the holder is sure to leave; once wedged, a thread tries the
        // lock and gives up.
        normalMutex_.lock();
    } else if (!normalMutex_.tryLock()) {
        return false;
    }
    synchronousLogGuard_.store(threadCurrentId(), std::memory_order_relaxed);
    return true;
}

void LogChains::leaveNormal() {
    // Cleared before the unlock, or it could wipe out the id that the next holder has just stored.
    synchronousLogGuard_.store(0, std::memory_order_relaxed);
    normalMutex_.unlock();
}

}  // namespace auf::internal
