// The two transports that stand in for a pool: one that its owner runs, and one with a thread of its own.
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "auf/dispatch/mrmw_transport.hpp"
#include "auf/event.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/thread_pool.hpp"
#include "platform/core/fatal.hpp"

namespace auf {
namespace {

class ExplicitExecuteTransport : public QueuedTransport {
public:
    explicit ExplicitExecuteTransport(const char* description) : QueuedTransport(description) {}

    void* allocMsgMemUnsafe(unsigned char type, std::size_t size, void*& handle) override {
        return allocMsgMem(type, size, handle);
    }
};

// Adds a wake-up event to the queue, for the one thread that serves it. That thread holds the
// event but, while asleep, no strong reference of its own unless a `done` flag was given.
class SingleThreadedTransport final : public ExplicitExecuteTransport {
public:
    using ExplicitExecuteTransport::ExplicitExecuteTransport;

    // The thread waits on it without holding the transport.
    const SharedPtr<Event>& wakeEvent() const { return wake_; }

    void post(void* handle) override {
        // Queued before the event is posted; the other way round, the thread could wake, find
        // nothing and sleep again with the message left behind.
        queue().post(handle);
        wake_->post();
    }

    // Wakes the thread so that it finds the transport gone and ends, instead of sleeping on.
    void preDestroy() override { wake_->post(); }

private:
    const SharedPtr<Event> wake_{new Event};
};

// Everything the thread needs, owned by the thread itself. With `done` null it ends once the
// transport is gone. Otherwise it keeps the transport alive until the flag is true, which it
// checks only after emptying the queue, so setting the flag must be followed by a wake-up such as
// a post.
struct ServingThread {
    std::string name;
    const SchedHint* hint;
    bool* done;
    SharedPtr<Event> wake;
    WeakIntrusivePtr<SingleThreadedTransport> transport;
    IntrusivePtr<SingleThreadedTransport> keepAlive;  // only along with `done`

    // The flag is a plain bool, so whoever sets it while the thread runs must write it atomically
    // too, and it must outlive the thread.
    bool isDone() const { return done && std::atomic_ref(*done).load(); }

    // The strong reference lasts for one pass and is dropped before the wait. If it was the last,
    // the post in preDestroy() makes that wait return, and the next pass returns false.
    bool runQueued() const {
        const IntrusivePtr<SingleThreadedTransport> locked = transport.lock();
        while (locked && locked->dispatchOne(nullptr)) {
        }
        return locked != nullptr;
    }

    static void main(void* argument) {
        const std::unique_ptr<ServingThread> self(static_cast<ServingThread*>(argument));
        if (self->hint) threadSchedHintApply(self->hint);
        while (self->runQueued() && !self->isDone()) self->wake->wait();
    }
};

}  // namespace

IntrusivePtr<ThreadPoolTransport> createExplicitExecuteThreadPoolTransport() {
    const auto transport = makeIntrusive<ExplicitExecuteTransport>("(explicit execute)");
    return transport->isGood() ? transport : nullptr;
}

IntrusivePtr<ThreadPoolTransport> createSingleThreadedThreadPoolTransport(bool* done, const char* name,
                                                                          const SchedHint* hint) {
    auto transport = makeIntrusive<SingleThreadedTransport>(name);
    const WeakIntrusivePtr weak(transport);
    auto* const record = new (std::nothrow)
        ServingThread{name ? name : "", hint, done, transport->wakeEvent(), weak, done ? transport : nullptr};
    if (!record || !weak.lock() || !transport->isGood() || !transport->wakeEvent()->isGood()) {
        VANTREL_FATAL(
            g_aufLog, kUnspecified,
            "createSingleThreadedThreadPoolTransport(): couldn't allocate memory for the thread object");
    }
    qel::WinThread* const thread = qel::threadCreate(record->name.c_str(), ServingThread::main, false);
    if (!thread) {
        VANTREL_FATAL(g_aufLog, kUnspecified,
                      "TcreateSingleThreadedThreadPoolTransport(): couldn't create QEL thread");
    }
    threadSchedHintApplyBeforeStart(hint, thread);
    // From here on the record belongs to the thread, which may already have deleted it.
    threadStart(thread, record);
    return transport;
}

IntrusivePtr<ThreadPoolTransport> createSingleThreadedThreadPoolTransport(const char* name,
                                                                          const SchedHint* hint) {
    return createSingleThreadedThreadPoolTransport(nullptr, name, hint);
}

}  // namespace auf
