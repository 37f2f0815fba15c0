/*
 * Takes an operation from idle through started to completed or cancelled, by atomic updates of one
 * state word, and makes its terminal callout once. Cancelling, completing and ending progress
 * record what was asked and let completeDependingOnCancelled decide whether the end is reached.
 * The thread whose update crosses into a terminal state then posts the callout to the transport,
 * or makes it in place without one. Waiters sleep until the callout has returned, except on the
 * operation's own strand, where the waiter makes the callout itself.
 */
#include "auf/async_operation.hpp"

#include "auf/call.hpp"
#include "auf/dispatch/strand.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/lockfree/atomic_update.hpp"
#include "platform/sync/thread_local.hpp"

namespace auf {
namespace {

using internal::atomicUpdate;
using Status = AsyncOperation::Status;

// Records whose callout this thread is inside, for waitCore to refuse a wait that could not end.
qel::internal::ActiveOnThread<AsyncOperation> g_callouts;

class PlainOperation final : public AsyncOperation, public ManagedObject {
public:
    PlainOperation(const IntrusivePtr<ThreadPoolTransport>& transport, AsyncTag* tag)
        : AsyncOperation(tag, nullptr, transport) {}
    void onTerminalStateReached() override {}
};

}  // namespace

AsyncOperation::AsyncOperation(AsyncTag* tag, AsyncOperationType* type) : tag_(tag), type_(type) {}

AsyncOperation::AsyncOperation(AsyncTag* tag, AsyncOperationType* type,
                               const IntrusivePtr<ThreadPoolTransport>& transport)
    : tag_(tag), transport_(transport), type_(type) {}

AsyncOperation::~AsyncOperation() { dtorCore(); }

void AsyncOperation::dtorCore() { transport_.reset(); }

// Ends an operation whose end has been asked for, unless progress is outstanding.
void AsyncOperation::completeDependingOnCancelled(State& state) {
    // A cancel wins over a completion that is still held back. With progress at 1, complete() and
    // then a cancel leave the status at started; the endProgress() that brings progress to 0 makes
    // it cancelled.
    if (state.isEnding() && state.progress == 0) {
        state.status = state.cancelRequested ? Status::kCancelled : Status::kCompleted;
    }
}

void AsyncOperation::startOperationCore() {
    IntrusivePtr self(this);  // Taken first: the moment the operation has started, another thread may end it.
    const State before = atomicUpdate(state_, [](State& state) {
                             if (state.status == Status::kIdle) state.status = Status::kStarted;
                         }).before;

    if (before.status == Status::kIdle) {
        // The reference stays counted without an owner: a started operation keeps itself alive
        // until callTerminalStateReachedIfTerminal adopts it.
        static_cast<void>(self.detach());
    } else {
        AUF_LOG_OBJECT(g_aufLog, this, LL_Warning, "AsyncOperation::start: illegal state %u", before.status);
    }
}

// True means that the cancel came before the end, not that the operation has ended: outstanding
// progress still delays that. An idle operation is cancelled at once, and a later start finds an
// illegal state.
bool AsyncOperation::cancelCore() {
    const auto [before, after] = atomicUpdate(state_, [](State& state) {
        if (state.isTerminal()) return;
        state.cancelRequested = true;
        completeDependingOnCancelled(state);
    });
    callTerminalStateReachedIfTerminal(after, before);
    return !before.isTerminal();
}

void AsyncOperation::complete() {
    const auto [before, after] = atomicUpdate(state_, [](State& state) {
        if (state.status != Status::kStarted) return;
        state.completeRequested = true;
        completeDependingOnCancelled(state);
    });
    // An operation that is already cancelled gives no warning, since a cancel on another thread
    // can overtake a proper complete().
    if (before.status == Status::kIdle || before.status == Status::kCompleted) {
        AUF_LOG_OBJECT(g_aufLog, this, LL_Warning,
                       "AsyncOperation::complete: Invalid to attempt complete() in status %u", before.status);
    }
    callTerminalStateReachedIfTerminal(after, before);
}

bool AsyncOperation::beginProgress() {
    // Test and count belong in one update. Were they apart, the operation could end in between and
    // the progress be counted too late to hold it back.
    const State before = atomicUpdate(state_, [](State& state) {
                             if (state.status == Status::kStarted && !state.isEnding()) ++state.progress;
                         }).before;
    return !before.isEnding();
}

void AsyncOperation::endProgress() {
    const auto [before, after] = atomicUpdate(state_, [](State& state) {
        // Keeps an unmatched call from wrapping the count below zero.
        if (state.progress == 0) return;
        --state.progress;
        completeDependingOnCancelled(state);
    });
    if (before.status != Status::kStarted) {
        AUF_LOG_OBJECT(g_aufLog, this, LL_Warning,
                       "AsyncOperation::complete: Invalid to attempt endProgress() in status %u",
                       before.status);
    } else if (before.progress == 0) {
        AUF_LOG_OBJECT(g_aufLog, this, LL_Debug4, "%s", "nw.numOutstandingProgress != 0");
    }
    callTerminalStateReachedIfTerminal(after, before);
}

void AsyncOperation::destructOperationCore() {
    const auto [before, after] = atomicUpdate(state_, [](State& state) {
        if (state.status != Status::kStarted || state.completeRequested) return;
        state.cancelRequested = true;
        completeDependingOnCancelled(state);
    });
    if (after.isTerminal() && !before.isTerminal()) makeCallout();  // A posted one would come too late.
}

void AsyncOperation::callTerminalStateReachedIfTerminal(State now, State before) {
    // A terminal state is never left, so just one update sees the change, and its thread alone
    // goes on.
    if (!now.isTerminal() || before.isTerminal()) return;
    // Takes over the reference that starting left behind. An operation cancelled while idle has
    // none, so a new one is taken to last through the callout.
    const auto self =
        before.status == Status::kStarted ? IntrusivePtr<AsyncOperation>::adopt(this) : IntrusivePtr(this);

    // A waiter parked on the strand is woken to make the callout. One that arrives after this
    // exchange finds kDue and makes it without sleeping; the posted call then finds kMade and does
    // nothing.
    if (callout_.exchange(Callout::kDue) == Callout::kAwaitedOnStrand) {
        ended_.raise();
    } else if (transport_) {
        callAsync(transport_, &AsyncOperation::makeCallout, self);
    } else {
        makeCallout();
    }
}

void AsyncOperation::makeCallout() {
    // The posted call and a waiter on the strand may both get here; the exchange lets the first
    // one through.
    if (callout_.exchange(Callout::kMade) == Callout::kMade) return;
    {
        const decltype(g_callouts)::Scope inCallout(g_callouts, *this);
        onTerminalStateReached();
    }
    // Raised after the callout, so that a successful wait on another thread also means that
    // onTerminalStateReached() has returned.
    done_.raise();
}

bool AsyncOperation::waitCore(unsigned us) {
    if (g_callouts.contains(*this)) {
        AUF_LOG_OBJECT(g_aufLog, this, LL_Debug4,
                       "ERROR: Invocation of wait() from AsyncOperation onTerminalStateReached() callout.");
        return false;
    }
    const bool onOwnStrand = transport_ && internal::isRunningStrand(transport_->strandId());
    return onOwnStrand ? waitOnOwnStrand(us) : done_.wait(us);
}

// The strand cannot run a posted callout while this waits, so the waiter makes it instead.
bool AsyncOperation::waitOnOwnStrand(unsigned us) {
    // The ending thread may let go of its reference as soon as it has raised ended_, and the
    // callout still needs the object.
    const IntrusivePtr self(this);
    Callout expected = Callout::kNotYet;
    // If the exchange fails, the callout is already due or made, and there is nothing to sleep
    // for.
    if (callout_.compare_exchange_strong(expected, Callout::kAwaitedOnStrand) && !ended_.wait(us)) {
        // Hand the callout back, unless the operation has ended just now.
        expected = Callout::kAwaitedOnStrand;
        // Success means that the time ran out first, and the ending thread will post the callout
        // as usual. Failure means that it saw the waiter and posted nothing, so this thread must
        // make the callout despite the timeout.
        if (callout_.compare_exchange_strong(expected, Callout::kNotYet)) return false;
    }
    makeCallout();
    return true;
}

IntrusivePtr<AsyncOperation> internal::createCancelledOperation(
    const IntrusivePtr<ThreadPoolTransport>& transport, AsyncTag* tag) {
    auto operation = makeIntrusive<PlainOperation>(transport, tag);
    // Never started, so no progress can hold the end back.
    operation->cancel();
    return operation;
}

}  // namespace auf
