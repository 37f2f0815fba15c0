// The commands that other threads hand to a reactor's thread, which alone touches the reactor's tables.
#pragma once

#include <atomic>
#include <concepts>
#include <new>
#include <utility>

#include "auf/auf_log2.hpp"
#include "auf/call.hpp"
#include "auf/event.hpp"
#include "auf/lockfree_queue.hpp"

namespace vtnet::internal {

// Closures that any thread queues and the owner thread runs, one at a time and in queueing order. Queueing
// takes no lock: closures and queue nodes come from a lock-free pool, the global one unless a test gives its
// own, so the library must be running when the queue is made. Each queued closure is followed by a call of
// the wake function, which must make the owner run them soon.
//
// Once the owner has closed the queue, nothing more is queued, and what was still queued is destroyed without
// being run. A closure queued by `call` whose command never runs releases its caller with false, so no caller
// ever waits for a command that cannot run.
class CommandQueue {
public:
    using Wake = void (*)(void* context);

    // Failures are logged on `log`, which must outlive the queue, as must the pool.
    CommandQueue(auf::LogSubComponent& log, Wake wake, void* context,
                 auf::LockfreeStackPool& pool = *auf::globalLockfreePool());
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Queues the command and wakes the owner, without waiting. False, with a log line, when the queue is
    // closed or the pool is exhausted: the command is then destroyed without being run. Any thread.
    template <std::invocable Command>
    bool post(Command command) {
        return queue(create(std::move(command)));
    }

    // Queues the command, wakes the owner and waits until the owner has run it. False, without waiting, when
    // it is made on the owner's thread (it would wait for itself), when the queue is closed or the pool is
    // exhausted; false also when the owner closes the queue before it runs the command. Any thread.
    template <std::invocable Command>
    bool call(Command command) {
        if (onOwnerThread()) {
            AUF_LOG(log_, auf::LL_Error, "A blocking call on the reactor's own thread is refused");
            return false;
        }
        Waiter waiter;
        if (!queue(create(std::move(command), &waiter))) return false;
        waiter.done.wait();
        return waiter.ran;
    }

    // The owner thread calls this once, before it runs commands.
    void bindToCurrentThread();
    bool onOwnerThread() const;

    // The owner runs the oldest command. False when there was none.
    bool runOne();

    // The owner refuses every later command and destroys those still queued, releasing their callers.
    void close();
    bool isClosed() const { return closed_.load(); }

private:
    // The record of a caller of `call`, on its stack.
    struct Waiter {
        auf::Event done;
        bool ran = false;
    };

    // A queued closure, with the caller of `call` who waits for it. The caller is released only once the
    // closure's memory is back in the pool, so that it finds the pool as it was before the call.
    struct Queued : auf::Call {
        Waiter* waiter = nullptr;
    };

    // Null when the pool is exhausted; the command is then destroyed without being run.
    template <typename Command>
    Queued* create(Command command, Waiter* waiter = nullptr) {
        using Closure = auf::internal::Closure<Queued, Command>;
        void* const memory = allocate(sizeof(Closure));
        if (!memory) return nullptr;
        auto* const queued = ::new (memory) Closure(std::move(command));
        queued->waiter = waiter;
        return queued;
    }

    void* allocate(std::size_t size);
    // False when it destroys the command instead of queueing it.
    bool queue(Queued* command);
    static void destroy(Queued* command);
    void dropQueued();

    auf::LogSubComponent& log_;
    auf::LockfreeStackPool& pool_;
    const Wake wake_;
    void* const context_;
    auf::LockfreeQueue commands_;
    std::atomic<unsigned> owner_;
    std::atomic<bool> closed_ = false;
};

}  // namespace vtnet::internal
