// Things to wait for. Any number of threads may use one at once.
//
// Waits are in microseconds, with the rules of qel/sync.hpp, and return false when the time runs out.
// isGood is false only when the system could not supply the object, and a wait on such a one returns false
// at once. Whoever creates one destroys it once no thread waits for it any more.
#pragma once

#include <atomic>
#include <cstdint>

#include "qel/sync.hpp"

namespace auf {

using qel::kWaitForever;

// A post ends one wait, now or later; further posts before that wait add nothing. Only a post that has to
// wake a sleeping thread calls the system. The thread that a post wakes may destroy the event at once.
class VANTREL_API Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool isGood() const { return qel::eventGood(handle_); }
    bool checkInvariant() const { return true; }

    void post();
    bool wait(unsigned us = kWaitForever);

    // The system's event, to wait for together with other handles. From the first call on, which must not
    // overlap a wait, every post and wait goes through the system.
    void*& getQelEvent();

private:
    struct State {
        std::uint32_t sleepers : 15;
        std::uint32_t wakeUps : 15;  // granted to sleepers and not yet taken
        std::uint32_t signalled : 1;
        std::uint32_t exposed : 1;
    };

    bool sleep(unsigned us);

    void* handle_ = nullptr;
    std::atomic<State> state_ = State{};
};

// Every post ends one wait.
class VANTREL_API Semaphore {
public:
    Semaphore() { qel::semaCreate(handle_, "auf::Semaphore"); }
    ~Semaphore() { qel::semaDestroy(handle_); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    bool isGood() const { return qel::semaGood(handle_); }
    bool checkInvariant() const { return true; }

    void post() { qel::semaPost(handle_); }
    bool wait(unsigned us = kWaitForever) { return qel::semaWait(handle_, us); }

private:
    void* handle_ = nullptr;
};

// Ends every wait from when it is raised until it is released.
class VANTREL_API Flag {
public:
    Flag() { qel::flagCreate(flag_, "auf::Flag"); }
    ~Flag() { qel::flagDestroy(flag_); }
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;

    bool isGood() const { return qel::flagGood(flag_); }
    bool checkInvariant() const { return true; }

    // False when it was raised already.
    bool raise() { return qel::flagRaise(flag_); }
    void release() { qel::flagRelease(flag_); }
    bool wait(unsigned us = kWaitForever) { return qel::flagWait(flag_, us); }

private:
    qel::FlagImpl* flag_ = nullptr;
};

namespace internal {

// A flag that is raised once and seldom waited for, so it asks the system for nothing until someone has to
// sleep. Whoever raises it must keep it alive meanwhile.
class Latch {
public:
    Latch() = default;
    ~Latch();
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void raise();
    bool wait(unsigned us = kWaitForever);

private:
    std::atomic<std::uintptr_t> state_ = 0;  // A qel::FlagImpl* or null, and in the lowest bit "raised".
};

}  // namespace internal
}  // namespace auf
