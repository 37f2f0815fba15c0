// The loop of a logical thread, with its timers and hooks.
//
// All of this belongs to the thread that runs the loop. Others reach it by posting to the thread's
// transports.
#pragma once

#include <cstdint>

#include "auf/thread_ref.hpp"

namespace auf {

class DispatchHook;
class DispatchTimer;

namespace internal {

// A member of a circular list, or the head of one. On its own it points at itself.
class ListLink {
public:
    ListLink() = default;
    ~ListLink() { unlink(); }
    ListLink(const ListLink&) = delete;
    ListLink& operator=(const ListLink&) = delete;

    bool isLinked() const { return next_ != this; }
    ListLink& next() const { return *next_; }

    void unlink() {
        previous_->next_ = next_;
        next_->previous_ = previous_;
        previous_ = next_ = this;
    }

    void moveBefore(ListLink& position) {
        unlink();
        previous_ = position.previous_;
        next_ = &position;
        previous_->next_ = next_->previous_ = this;
    }

private:
    ListLink* previous_ = this;
    ListLink* next_ = this;
};

}  // namespace internal

// Each round waits for the thread's wake event or the next timer, fires the timers that are due, and then
// runs the messages of the realtime and of the standard transport.
class VANTREL_API Dispatcher {
public:
    // The moments of a round at which a hook may be called.
    enum class HookInvocationType {
        kAfterWait = 0,
        kBetweenTimers = 1,
        kBeforeMessages = 2,
        kBetweenMessages = 3,
        kBeforeWait = 4,
    };

    explicit Dispatcher(const ThreadRef& thread) : thread_(thread) {}

    // It is fatal if a timer is still running or a hook still enabled.
    ~Dispatcher();

    bool isGood() const { return true; }
    bool checkInvariant() const { return true; }

    // Returns false at once if a loop is running already. It is fatal if the thread has no wake event. Raw
    // records go to `dispatcher`, and with `yield` other threads get a turn after each message.
    bool runUntilQuit(bool yield = false, IDispatcher* dispatcher = nullptr);

    // Runs messages until there are none, unless a loop is running already.
    void pollDispatchCurrentMessages(bool yield = false, IDispatcher* dispatcher = nullptr);

    // Ends the running loop, if there is one, once the current message, timer or hooks have returned.
    void quitLoop() { quitting_ = running_; }
    bool quitting() const { return quitting_; }

private:
    friend class DispatchHook;
    friend class DispatchTimer;

    void runRound(bool yield, IDispatcher* dispatcher);
    bool runHooks(HookInvocationType type);
    void fireDueTimers();
    void dispatchMessages(bool yield, IDispatcher* dispatcher);
    DispatchTimer* firstTimer() const;

    ThreadRef thread_;
    internal::ListLink hooks_;
    internal::ListLink timers_;  // by ascending fire time
    bool quitting_ = false;
    bool running_ = false;
};

// The target of a timer, called on the loop's thread. The timer does not own it: the target must outlive the
// timer, or be replaced or cleared first.
class ITimer {
public:
    // Times are in clock ticks. `first` marks the first expiry after `start` or `changeTimes`. The timer may
    // be changed, and even destroyed, from here.
    virtual void timerFired(DispatchTimer& timer, std::uint64_t scheduled, std::uint64_t now, bool first) = 0;

protected:
    ~ITimer() = default;
};

// Fires after an initial delay and then, unless the period is 0, every period. Missed periods are skipped.
class VANTREL_API DispatchTimer : private internal::ListLink {
public:
    DispatchTimer(Dispatcher& dispatcher, unsigned initialUs, unsigned periodUs, ITimer* target);
    ~DispatchTimer();

    // False if it is running already, or has no target.
    bool start();
    void stop();
    bool running() const { return armed_; }

    // A running timer's next expiry moves by as much as the initial delay changes.
    void changeTimes(unsigned initialUs, unsigned periodUs);
    void getTimes(unsigned& initialUs, unsigned& periodUs) const;

    // Null stops the timer.
    void setFiringTarget(ITimer* target);

    std::uint64_t getNextHpFireTime() const { return fireTime_; }

private:
    friend class Dispatcher;

    void schedule();
    void fire(std::uint64_t now);

    Dispatcher& dispatcher_;
    ITimer* target_;
    unsigned initialUs_;
    unsigned periodUs_;
    std::uint64_t fireTime_ = 0;
    std::uint64_t lastFired_ = 0;
    bool* firing_ = nullptr;  // while the target runs: cleared if it destroys the timer
    bool inCycle_ = false;
    bool armed_ = false;
};

// The target of a hook, called on the loop's thread. The hook does not own it and holds it by reference, so
// it must outlive the hook.
class IHook {
public:
    // Any hook may be disabled, and even destroyed, from here.
    virtual void hookInvoked(DispatchHook& hook, Dispatcher::HookInvocationType type) = 0;

protected:
    ~IHook() = default;
};

// While it is enabled, calls its target at one moment of every round. The dispatcher must outlive it.
class VANTREL_API DispatchHook : private internal::ListLink {
public:
    DispatchHook(Dispatcher& dispatcher, Dispatcher::HookInvocationType type, IHook& target)
        : dispatcher_(dispatcher), target_(target), type_(type) {}

    void enable();
    void disable() { unlink(); }
    bool enabled() const { return isLinked(); }

private:
    friend class Dispatcher;

    Dispatcher& dispatcher_;
    IHook& target_;
    const Dispatcher::HookInvocationType type_;
};

}  // namespace auf
