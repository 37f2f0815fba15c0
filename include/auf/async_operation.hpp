// The base of everything that takes a while and then ends exactly once.
#pragma once

#include <atomic>
#include <cstdint>

#include "auf/event.hpp"
#include "auf/transport.hpp"

namespace auf {

// The library hands pointers to these back, and never looks behind them.
struct AsyncTag {};
struct AsyncOperationType;

// An operation goes from idle to started to completed or cancelled, or from idle straight to cancelled. It
// then makes one callout, onTerminalStateReached, on its transport; without a transport, on the thread that
// ended it. It keeps itself alive from its start until that callout has returned. Any thread may call any
// function.
//
// A subclass calls `start` before it begins its work and `complete` when that is done, gives its delegate the
// outcome from the callout, and brackets every other callback:
//
//     if (ProgressScope progress{*this}) delegate_->received(tag(), data);
class VANTREL_API AsyncOperation : public virtual Object {
public:
    enum class Status : std::uint32_t { kIdle = 0, kStarted = 1, kCompleted = 2, kCancelled = 3 };

    ~AsyncOperation() override;

    // The operation will end as cancelled, unless it has ended already: then the result is false.
    virtual bool cancel() { return cancelCore(); }
    // Waits until the callout has returned. On the operation's own strand it makes the callout itself. From
    // within the callout it returns false.
    virtual bool wait(unsigned us = kWaitForever) { return waitCore(us); }
    // Marks an idle operation started, which takes the reference that it keeps; in any other state it only
    // logs a warning.
    virtual void start() { startOperationCore(); }
    // The callout, on the transport or the ending thread as above. The operation may be released from here.
    virtual void onTerminalStateReached() = 0;

    // A snapshot: another thread may end the operation at any moment.
    Status status() const { return state_.load().status; }
    bool isTerminalOrIdle() const { return status() != Status::kStarted; }
    AsyncTag* tag() const { return tag_; }
    bool isGood() const { return true; }
    bool checkInvariant() const { return true; }

protected:
    // While one of these is true the operation does not end. It is false once the end has been asked for.
    class ProgressScope {
    public:
        explicit ProgressScope(AsyncOperation& operation)
            : operation_(operation.beginProgress() ? &operation : nullptr) {}
        ~ProgressScope() {
            if (operation_) operation_->endProgress();
        }
        ProgressScope(const ProgressScope&) = delete;
        ProgressScope& operator=(const ProgressScope&) = delete;

        explicit operator bool() const { return operation_ != nullptr; }

    private:
        AsyncOperation* const operation_;
    };

    // The tag and the type are not owned, and may be null; without a transport the callout is made on the
    // thread that ends the operation.
    AsyncOperation(AsyncTag* tag, AsyncOperationType* type);
    AsyncOperation(AsyncTag* tag, AsyncOperationType* type,
                   const IntrusivePtr<ThreadPoolTransport>& transport);

    // These may drop the operation's last reference.
    void complete();
    void endProgress();
    [[nodiscard]] bool beginProgress();

    const IntrusivePtr<ThreadPoolTransport>& transport() const { return transport_; }
    AsyncOperationType* type() const { return type_; }

    // For the subclass's destructor. If the operation is still running it is cancelled, with the callout made
    // right here. That can only happen to one whose life is not governed by its count.
    void destructOperationCore();

    bool cancelCore();
    bool waitCore(unsigned us);
    void startOperationCore();
    void dtorCore();

private:
    struct State {
        Status status : 8;
        std::uint32_t progress : 16;
        std::uint32_t cancelRequested : 1;
        std::uint32_t completeRequested : 1;
        std::uint32_t unused : 6;

        bool isTerminal() const { return status == Status::kCompleted || status == Status::kCancelled; }
        bool isEnding() const { return cancelRequested || completeRequested; }
    };

    enum class Callout : std::uint32_t { kNotYet = 0, kDue = 1, kAwaitedOnStrand = 2, kMade = 3 };

    static void completeDependingOnCancelled(State& state);
    void callTerminalStateReachedIfTerminal(State now, State before);
    void makeCallout();
    bool waitOnOwnStrand(unsigned us);

    AsyncTag* const tag_;
    IntrusivePtr<ThreadPoolTransport> transport_;
    std::atomic<State> state_ = State{};
    AsyncOperationType* const type_;
    std::atomic<Callout> callout_ = Callout::kNotYet;
    internal::Latch done_;
    internal::Latch ended_;  // for a waiter on the operation's own strand
};

namespace internal {

// The answer to a request that cannot be served: an operation that is cancelled and tells nobody.
VANTREL_API IntrusivePtr<AsyncOperation> createCancelledOperation(
    const IntrusivePtr<ThreadPoolTransport>& transport, AsyncTag* tag);

}  // namespace internal
}  // namespace auf
