// Where a pool's idle workers wait.
#pragma once

#include <atomic>

#include "auf/event.hpp"
#include "auf/lockfree_pool.hpp"

namespace auf {

// One worker's place in the stable. It stays on the stack when its thread leaves, until somebody pops it.
class Worker {
public:
    void dropRef();

private:
    friend class WorkStable;

    enum class State { kIdle = 0, kRunning = 1, kLeaving = 2 };

    RefCounter references_;  // the thread, and the stack
    Event event_;
    std::atomic<State> state_ = State::kRunning;
};

// A lock-free stack of idle workers, so the one that rested least is woken first and the others can time out.
class WorkStable {
public:
    explicit WorkStable(LockfreeStackPool& pool);

    // Failing is fatal.
    Worker* createWorkStableItem();

    // A worker parks, and then waits until it is woken (true) or manages to leave. It spins for a moment
    // before it sleeps.
    void park(Worker& worker);
    bool wait1(Worker& worker);
    static bool tryLeave(Worker& worker);

    // Returns whether a worker is now on its way. Only one is at a time, so a burst of posts wakes one
    // thread, which calls for the next if it finds more than one message.
    bool wakeOne();

    // A thread is checked in from when it is asked for until it has been joined. A stopping stable refuses.
    [[nodiscard]] bool checkIn();
    void checkOut();

    // Wakes workers, which are expected to leave, until all have checked out or a minute has passed.
    void stop();

private:
    bool linger(Worker& worker);
    bool dispatch1();

    LockfreeStack idle_;
    const bool lingers_;  // Spinning only helps where a waker can run meanwhile.
    std::atomic<bool> waking_ = false;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> checkIns_ = 0;
    Event checkedOut_;
};

}  // namespace auf
