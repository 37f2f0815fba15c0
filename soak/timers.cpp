#include "soak/timers.hpp"

#include <atomic>
#include <memory>

#include "auf/async_operation.hpp"
#include "auf/call.hpp"
#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"
#include "auf/timer.hpp"
#include "soak/ledger.hpp"

namespace soak {
namespace {

using auf::IntrusivePtr;

// A timer's operation ends when the timer destroys its call, which it does once the call can run no more.
// A call that runs after a cancel that said it would not, or two runs at once, are faults.
class TimerTask final : public auf::ReferenceCounted, public Task {
public:
    TimerTask(unsigned delayUs, unsigned periodUs) : periodic_(periodUs != 0) {
        struct Ending {
            OperationId id = ledger().begin(Kind::kTimer);
            std::shared_ptr<std::atomic<bool>> gone;
            ~Ending() {
                ledger().end(id, Outcome::kDone);
                gone->store(true, std::memory_order_release);
            }
        };
        const auto ending = std::make_shared<Ending>();
        ending->gone = gone_;
        timer_ = auf::createTimerWithTransport(
            auf::createStrand(auf::ThreadPoolPriority::kNormal), delayUs, periodUs,
            auf::newCall([ending, state = state_] {
                if (state->cancelled.load(std::memory_order_acquire)) {
                    ledger().fault("a timer ran after a cancel that said it would not");
                }
                if (state->running.exchange(true)) ledger().fault("a timer's runs overlapped");
                state->runs.fetch_add(1, std::memory_order_relaxed);
                state->running.store(false);
            }));
    }

    void abort() override {
        if (periodic_ || (coin() & 1)) {
            timer_->cancelAndWait();
            state_->cancelled.store(true, std::memory_order_release);
            return;
        }
        if (timer_->cancel()) state_->cancelled.store(true, std::memory_order_release);
    }

    bool finished() const override { return gone_->load(std::memory_order_acquire); }

private:
    struct State {
        std::atomic<bool> cancelled = false;
        std::atomic<bool> running = false;
        std::atomic<unsigned> runs = 0;
    };

    static unsigned coin() {
        static std::atomic<unsigned> counter = 0;
        return counter.fetch_add(1, std::memory_order_relaxed);
    }

    const bool periodic_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
    const std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
    IntrusivePtr<auf::Timer> timer_;
};

// Hops from its strand to the pool and back, and completes after the last hop. Its callout ends its
// operation, which the ledger lets end only once.
class HoppingOperation final : public auf::AsyncOperation, public Task {
public:
    explicit HoppingOperation(unsigned hops)
        : AsyncOperation(nullptr, nullptr, auf::createStrand(auf::ThreadPoolPriority::kNormal)),
          hops_(hops) {}

    void start() override {
        AsyncOperation::start();
        hop();
    }

    void abort() override {
        if (cancel()) cancelled_.store(true, std::memory_order_release);
    }

    bool finished() const override { return calledOut_.load(std::memory_order_acquire); }

private:
    void hop() {
        auf::post(auf::globalThreadPoolTransport(auf::ThreadPoolPriority::kLow),
                  [self = IntrusivePtr(this)] { auf::post(self->transport(), [self] { self->land(); }); });
    }

    void land() {
        if (const ProgressScope progress{*this}) {
            if (++landed_ < hops_) {
                hop();
            } else {
                complete();
            }
        }
    }

    void onTerminalStateReached() override {
        const bool completed = status() == Status::kCompleted;
        if (completed && cancelled_.load(std::memory_order_acquire)) {
            ledger().fault("an operation completed after a cancel that said it would not");
        }
        ledger().end(id_, completed ? Outcome::kDone : Outcome::kCancelled);
        calledOut_.store(true, std::memory_order_release);
    }

    const unsigned hops_;
    const OperationId id_ = ledger().begin(Kind::kAsync);
    unsigned landed_ = 0;
    std::atomic<bool> cancelled_ = false;
    std::atomic<bool> calledOut_ = false;
};

}  // namespace

IntrusivePtr<Task> startTimer(unsigned delayUs, unsigned periodUs) {
    return auf::makeIntrusive<TimerTask>(delayUs, periodUs);
}

IntrusivePtr<Task> startOperation(unsigned hops) {
    const auto operation = auf::makeIntrusive<HoppingOperation>(hops);
    operation->start();
    return operation;
}

}  // namespace soak
