/*
 * Carries lines from logging threads to two chains of filters and appenders: the lock-free one is
 * run on the caller's thread, the normal one on the log thread or, without one, on the caller's
 * thread under a lock. Every use of the chains is counted in flight. Removal builds on that count:
 * queued lines are delivered, records are unlinked under the mutex and parked in retired_, and
 * they are freed only after the calls that might still see them have left. Stopping the log thread
 * follows the same pattern, with thread_ cleared first.
 */
#include "auf/log/core/router.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

#include "auf/call.hpp"
#include "auf/event.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/log/core/delivery.hpp"
#include "platform/core/platform.hpp"
#include "platform/system/clock.hpp"

namespace auf::internal {
namespace {

using FlushMode = AsyncTraceThread::FlushMode;

template <typename T>
void moveAll(std::vector<T>& from, std::vector<T>& to) {
    std::ranges::move(from, std::back_inserter(to));
    from.clear();
}

}  // namespace

// ---- Using the chains ----

void LogRouter::dispatch(const LogLine& line) {
    // Counted in before the chains or thread_ are looked at, since quiesce waits only for callers
    // that have been counted.
    const InFlightCalls::Scope inFlight(chains_.inFlight);
    const auto deliver = [&](const LogChain& chain) { chain.log(line); };
    // Spares the walk through the chain when no lock-free appender wants this level. A line
    // exactly at the threshold goes through.
    if (line.metadata.level >= lockFreeThreshold_.load(std::memory_order_relaxed)) {
        chains_.withLockFree(deliver);
    }

    // Read once into a local, because stopTraceThread may clear thread_ between a test and a
    // second read. The count above keeps the thread object alive meanwhile.
    if (AsyncTraceThread* const thread = thread_) {
        thread->postLine(line);
    } else if (chains_.normal.appenders.first()) {
        chains_.withNormal(deliver);
    }
}

void LogRouter::setObjectName(const void* object, const char* name) {
    const InFlightCalls::Scope inFlight(chains_.inFlight);
    if (chains_.lockFree.appenders.first()) {
        chains_.withLockFree([&](const LogChain& chain) { chain.setObjectName(object, name); });
    }
    if (AsyncTraceThread* const thread = thread_) thread->postObjectName(object, name);
}

void LogRouter::clearObjectName(const void* object) {
    const InFlightCalls::Scope inFlight(chains_.inFlight);
    if (chains_.lockFree.appenders.first()) {
        chains_.withLockFree([&](const LogChain& chain) { chain.clearObjectName(object); });
    }
    if (AsyncTraceThread* const thread = thread_) thread->postObjectNameCleared(object);
}

void LogRouter::flush() {
    // The process's other threads have been ended wherever they were, perhaps with the normal chain locked.
    if (qel::internal::isProcessExiting() && !isIdle()) return;

    const InFlightCalls::Scope inFlight(chains_.inFlight);
    AsyncTraceThread* const thread = thread_;
    if (thread && wouldWaitForItself(*thread)) {
        AUF_LOG(g_aufLog, LL_Debug1, "Flush from AsyncTraceThread ignored, since it would deadlock");
        return;
    }
    const auto flushChain = [](const LogChain& chain) { chain.flush(); };
    chains_.withLockFree(flushChain);
    thread ? thread->flush(FlushMode::kAppendersToo) : chains_.withNormal(flushChain);
}

void LogRouter::runAsNormalChain(Call& work) {
    const auto run = [&] {
        // A caller inside the normal chain must not enter it again, so the work runs directly.
        if (chains_.isCallerInsideNormal()) return work.invoke();
        chains_.withNormal([&](const LogChain&) { work.invoke(); });
    };
    for (;;) {
        enum class Way { kHere, kPosted, kQueueFull } way = Way::kHere;
        Event done;
        // Only the posting happens while counted in flight. The wait for done comes after
        // withThread has returned, so quiesce is not held up by it.
        withThread([&](AsyncTraceThread& thread) {
            // Leaves way at kHere, as does having no log thread, and the work then runs on the
            // caller's thread.
            if (wouldWaitForItself(thread)) return;
            // The posted code refers to this stack frame, which is sound only because the caller
            // stays until done is posted. That must therefore be its last step.
            way = tryPost(thread.transport(),
                          [&] {
                              run();
                              done.post();
                          })
                      ? Way::kPosted
                      : Way::kQueueFull;
        });
        if (way == Way::kHere) return run();
        if (way == Way::kPosted) return static_cast<void>(done.wait());
        // The queue was full. The next round looks at thread_ afresh, so the loop also ends when
        // the log thread is stopped in the meantime.
        qel::sleep(qel::internal::kUsPerMs);
    }
}

bool LogRouter::wouldWaitForItself(const AsyncTraceThread& thread) const {
    return thread.isCurrent() || chains_.isCallerInsideNormal();
}

// So that a line meets the appenders and filters that were there when it was logged.
void LogRouter::awaitQueuedLines() {
    withThread([this](AsyncTraceThread& thread) {
        if (!wouldWaitForItself(thread)) thread.flush(FlushMode::kQueueOnly);
    });
}

bool LogRouter::quiesce() {
    // A caller inside a chain is itself in flight and would wait for its own end until the time
    // ran out, so it gets false at once.
    return !chains_.isCallerInside() && chains_.inFlight.waitForInFlightCalls(g_systemTraceFlushTimeoutUs);
}

// ---- Installing ----

InstalledLogAppender* LogRouter::installAppender(const IntrusivePtr<ILogAppender>& appender, unsigned flags,
                                                 const char* component) {
    warnIfBlocking(flags, appender->ILogAppender_isLockFree());
    if ((flags & kLogInstallLockFree) == 0) startTraceThread();
    // Has to come before the mutex is taken, because the flush waits for the log thread.
    awaitQueuedLines();

    // The chain holds this as a plain pointer. It gets an owner again when retire moves it into
    // retired_.
    auto* const record = new InstalledLogAppender{appender, flags, component};
    const std::lock_guard lock(mutex_);
    // The first legacy appender brings in the legacy filters that were held back, in both chains.
    // This happens before the appender is linked, so it never receives a line without them.
    if ((flags & kLogInstallLegacy) != 0 && !std::exchange(sawLegacyAppender_, true)) {
        for (LogChain* chain : {&chains_.normal, &chains_.lockFree}) {
            chain->filters.appendAllOf(chain->pendingFilters);
        }
    }
    chainFor(flags).appenders.append(record);
    recomputeMinimumThresholds(component);
    return record;
}

InstalledLogFilter* LogRouter::installFilter(const IntrusivePtr<ILogFilter>& filter, unsigned flags,
                                             const char* component) {
    warnIfBlocking(flags, filter->ILogFilter_isLockFree());
    awaitQueuedLines();

    auto* const record = new InstalledLogFilter{filter, flags, component};
    const std::lock_guard lock(mutex_);
    LogChain& chain = chainFor(flags);
    // Until a legacy appender exists, legacy filters are only parked and do not touch any line.
    auto& list =
        (flags & kLogInstallLegacy) != 0 && !sawLegacyAppender_ ? chain.pendingFilters : chain.filters;
    (flags & kLogInstallFirst) != 0 ? list.prepend(record) : list.append(record);
    return record;
}

void LogRouter::warnIfBlocking(unsigned flags, bool isLockFree) const {
    if ((flags & kLogInstallLockFree) == 0 || isLockFree || detached_) return;
    AUF_LOG(g_aufLog, LL_Error,
            "\n*****************************************************************************\n"
            "*  ERROR! Vantrel synchronous log in use! Do NOT use this in production!  *\n"
            "*****************************************************************************\n");
}

// Called with mutex_ held, after the lists have changed. The minimum is stored for the lock-free
// chain halfway and then carried on over the normal one: with lowest thresholds of 5 and 3,
// lockFreeThreshold_ becomes 5 and the components are given 3.
void LogRouter::recomputeMinimumThresholds(const char* prefix) {
    AppenderMinima minima;
    const auto include = [&](const InstalledLogAppender& record) {
        minima.threshold = std::min(minima.threshold, record.handler->ILogAppender_threshold());
        minima.forceThreshold =
            std::min(minima.forceThreshold, record.handler->ILogAppender_forceThreshold());
    };
    chains_.lockFree.appenders.forEach(include);
    lockFreeThreshold_ = minima.threshold;
    chains_.normal.appenders.forEach(include);
    components_.refreshComponentThresholds(minima, prefix ? prefix : "");
}

// ---- Removing ----

template <typename Matches>
void LogRouter::retire(Matches matches, bool pendingToo) {
    // Unlinks the matching records but frees none, since a logging thread may be in the middle of
    // one. Both chains are searched because the caller names only a condition.
    const std::lock_guard lock(mutex_);
    const auto retireFilter = [this](InstalledLogFilter* record) { retired_.filters.emplace_back(record); };
    for (LogChain* chain : {&chains_.normal, &chains_.lockFree}) {
        chain->appenders.takeOut(matches, [this](InstalledLogAppender* record) {
            retired_.appenders.emplace_back(record);
            recomputeMinimumThresholds(record->componentName);
        });
        chain->filters.takeOut(matches, retireFilter);
        if (pendingToo) chain->pendingFilters.takeOut(matches, retireFilter);
    }
}

// False if they have to be kept for a later attempt.
bool LogRouter::releaseRetired() {
    // Fixes which records this wait is for. One that another thread retires later stays in
    // retired_, as a call that began after this wait did may still be using it.
    Retired batch;
    const auto transfer = [this](Retired& from, Retired& to) {
        const std::lock_guard lock(mutex_);
        moveAll(from.appenders, to.appenders);
        moveAll(from.filters, to.filters);
    };
    transfer(retired_, batch);
    if (!quiesce()) {
        // Put back for the next removal, teardown or shutdown to try again.
        transfer(batch, retired_);
        return false;
    }
    // The same appender may be installed a second time, and so be in use.
    chains_.withNormal([&](const LogChain&) {
        // Flushed before the batch goes out of scope, which deletes the records and lets go of
        // their handlers.
        for (const auto& record : batch.appenders) record->handler->ILogAppender_flush();
    });
    return true;
}

void LogRouter::remove(const InstalledLogAppender* installed) {
    awaitQueuedLines();
    // Compared as plain addresses, because retire applies the same test to appender and filter
    // records.
    retire([&](const auto& record) { return static_cast<const void*>(&record) == installed; }, false);
    releaseRetired();
}

void LogRouter::remove(const InstalledLogFilter* installed) {
    awaitQueuedLines();
    retire([&](const auto& record) { return static_cast<const void*>(&record) == installed; }, true);
    if (releaseRetired()) flush();
}

// ---- The log thread ----

void LogRouter::startDelivery() {
    if (!chains_.normal.appenders.first()) return;
    startTraceThread();
    const std::lock_guard lock(mutex_);
    recomputeMinimumThresholds(nullptr);
}

void LogRouter::startTraceThread() {
    // Counted in before the test, so that a stop that has not seen this thread yet waits for it.
    const InFlightCalls::Scope starting(startingThreads_);
    if (thread_ || !isLoggingStarted() || g_systemTraceSynchronous != 0) return;
    IntrusivePtr<AsyncTraceThread> thread = AsyncTraceThread::start(chains_);
    if (!thread) return;
    AsyncTraceThread* none = nullptr;
    // Two threads may get this far together. The winner's reference passes to thread_; the loser
    // stops the thread it has started and drops it.
    if (thread_.compare_exchange_strong(none, thread.get())) {
        static_cast<void>(thread.detach());
    } else {
        thread->stop();
    }
}

bool LogRouter::awaitTraceThreadStarts() {
    return startingThreads_.waitForInFlightCalls(g_systemTraceFlushTimeoutUs);
}

void LogRouter::stopTraceThread() {
    // The thread of a start that saw the library running would otherwise be left behind, on a pool that is
    // about to go.
    static_cast<void>(awaitTraceThreadStarts());
    // From here on new callers find no log thread and deliver on their own. Of several stops at
    // once, only one gets the pointer.
    AsyncTraceThread* const thread = thread_.exchange(nullptr);
    if (!thread) return;
    if (thread->isStuck()) chains_.wedged = true;

    // Waits for callers that may still be posting before the thread is told to stop. If either
    // step fails, the chains stay marked as wedged, and shutDown and isIdle report false.
    const bool unused = quiesce();
    const bool stopped = thread->stop();
    chains_.wedged = !unused || !stopped;
    if (unused) intrusive_ptr_release(thread);  // Otherwise a caller may still be posting to it.
}

void LogRouter::teardown() {
    stopTraceThread();
    // The log thread is gone by now, so its queue no longer needs draining as in remove. Parked
    // legacy filters stay, whatever their flags.
    retire([](const auto& record) { return (record.flags & kLogInstallPermanent) == 0; }, false);
    releaseRetired();
}

bool LogRouter::shutDown() {
    stopTraceThread();
    retire([](const auto&) { return true; }, true);
    // Releasing is tried even when the chains are wedged, since it stands first in the condition.
    return releaseRetired() && !chains_.wedged;
}

bool LogRouter::isIdle() {
    // The lock attempt comes last, so no earlier answer can leave the mutex locked. The result
    // holds only for the moment unless no other thread is running, as in flush during process
    // exit.
    if (thread_ || chains_.wedged || !chains_.inFlight.isIdle() || !components_.isIdle() ||
        !mutex_.tryLock()) {
        return false;
    }
    mutex_.unlock();
    return true;
}

}  // namespace auf::internal
