/*
 * Runs each logical thread as a body on the generic thread pool rather than on a thread of its
 * own. A ThreadRef is a counted handle to a record, which holds the state, the flags, the
 * transports and the wake event. Starting the record posts a closure that runs the body. When that
 * closure is destroyed it marks the record finished and raises the flags that join() and id() wait
 * for. The state goes from created to running to finished, and a finished record may be started
 * again.
 */
#include "auf/dispatch/thread_ref.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auf/lifecycle/log.hpp"
#include "auf/lockfree/atomic_update.hpp"
#include "auf/lockfree/user_counted_ptr.hpp"
#include "auf/pool/registry.hpp"
#include "auf/standard_transports.hpp"
#include "platform/core/fatal.hpp"
#include "platform/core/owned.hpp"
#include "qel/backtrace.hpp"

namespace auf {
namespace {

using State = ThreadRef::State;

// Keys below this count are legal. It starts just past the built-in keys, so the first allocated
// key is kRealtimeTransportKey + 1.
constinit std::atomic<unsigned> g_transportKeyCount = kRealtimeTransportKey + 1;
constinit internal::UserCountedPtr<QelOpaqueUpperLayerThread> g_initialThread;

// Bodies sit in blocks from qel::memMalloc, as in ThreadStarterTransport::allocMsgMem, so the
// destructor is called by hand and the block goes back through the matching free.
void destroyBody(Call* body) {
    body->~Call();
    qel::memFree(body);
}

using Body = qel::internal::Owned<Call, destroyBody>;

}  // namespace

class QelOpaqueUpperLayerThread final : public ReferenceCounted {
public:
    QelOpaqueUpperLayerThread(const char* threadName, unsigned flags, unsigned realtimeSizeL2);

    void start(Body body);
    void setHint(const SchedHint& hint);
    unsigned id();
    bool join(unsigned us);

    const std::string name;
    // Cleared by the constructor when a requested part could not be made. The record still exists
    // then, so callers have to ask isGood().
    bool good = true;
    std::atomic<State> state = State::kCreated;
    // A request, not a state: stop() sets it and then waits. Nothing here interrupts a body, which
    // has to look at it and return.
    std::atomic<bool> done = false;
    std::atomic<int> joinResult = 0;
    std::optional<Event> wakeEvent;
    std::unique_ptr<ThreadTransport> transports[kMaxTransportKeys];  // They post the event, so they go first.

private:
    class Run;

    void runBody(Call& body);
    void finish();

    UncheckedMutex mutex_{"QelOpaqueUpperLayerThread"};  // Keeps the state, the flags and the hint in step.
    // Just the address is kept, so the caller's hint must live until the last run has applied it.
    const SchedHint* hint_ = nullptr;
    std::atomic<unsigned> id_ = kNoThreadId;
    // Raised once the id is known, and again by finish(), so that id() does not hang on a run that
    // was dropped before it began.
    Flag started_;
    Flag finished_;
};

// One run of a body. The thread finishes when this goes, even if a stopped pool never ran it.
class QelOpaqueUpperLayerThread::Run {
public:
    // The counted reference keeps the record alive until the run is over, even if the last
    // ThreadRef goes first.
    Run(QelOpaqueUpperLayerThread& thread, Body body) : thread_(&thread), body_(std::move(body)) {}
    Run(Run&&) = default;

    ~Run() {
        // The body goes before the flags are raised, so whatever it owned is already destroyed
        // when a joiner wakes.
        body_.reset();
        // A Run that was moved from holds no thread, and must not finish the one that now belongs
        // to its successor.
        if (thread_) thread_->finish();
    }

    void operator()() { thread_->runBody(*body_); }

private:
    IntrusivePtr<QelOpaqueUpperLayerThread> thread_;
    Body body_;
};

QelOpaqueUpperLayerThread::QelOpaqueUpperLayerThread(const char* threadName, unsigned flags,
                                                     unsigned realtimeSizeL2)
    : name(threadName ? threadName : "UnnamedThread") {
    // The wake event is made only along with a built-in transport. With kWakeEvent alone there is
    // none, and wait() and post() return -1.
    const bool hasTransport = (flags & (ThreadRef::kStandardTransport | ThreadRef::kRealtimeTransport)) != 0;
    if (hasTransport && (flags & ThreadRef::kWakeEvent) != 0 && !wakeEvent.emplace().isGood()) {
        AUF_LOG(g_aufLog, LL_Warning, "QelOpaqueUpperLayerThread: (ctor this=%p) event creation failed\n",
                this);
        wakeEvent.reset();
        good = false;
    }

    Event* const event = wakeEvent ? &*wakeEvent : nullptr;
    // A transport that fails is dropped and its slot stays null, but construction goes on, so one
    // attempt logs each part that failed.
    const auto install = [&](unsigned key, auto transport) {
        if (!transport->isGood()) return good = false;
        transports[key] = std::move(transport);
        return true;
    };
    if ((flags & ThreadRef::kStandardTransport) != 0 &&
        !install(kStandardTransportKey, std::make_unique<DefaultStandardTransport>(event))) {
        AUF_LOG(g_aufLog, LL_Warning,
                "QelOpaqueUpperLayerThread: (ctor this=%p) std transport creation failed\n", this);
    }
    if ((flags & ThreadRef::kRealtimeTransport) != 0 &&
        !install(kRealtimeTransportKey, std::make_unique<RealtimeStandardTransport>(realtimeSizeL2, event))) {
        AUF_LOG(g_aufLog, LL_Warning,
                "QelOpaqueUpperLayerThread: (ctor this=%p) realtime transport creation failed\n", this);
    }

    if (!started_.isGood() || !finished_.isGood()) {
        AUF_LOG(g_aufLog, LL_Warning, "QelOpaqueUpperLayerThread: join event creation failed\n");
        good = false;
    }
}

// Takes over the body. If the thread is already running, the new body is destroyed without being
// run.
void QelOpaqueUpperLayerThread::start(Body body) {
    std::unique_lock lock(mutex_);
    if (state == State::kRunning) {
        lock.unlock();
        AUF_LOG(g_aufLog, LL_Debug4,
                "QelOpaqueUpperLayerThread::start: Funky behaviour, thread already runs and still being "
                "asked to start()");
        return;
    }
    // Both flags are lowered before the state says running. Otherwise join() could see the new run
    // together with the raised flag of the last one and return at once.
    started_.release();
    finished_.release();
    // A join that times out before the body has begun must not show the thread of the last run.
    id_ = kNoThreadId;
    state = State::kRunning;
    // Unlock before posting: if the pool drops the closure during the post, its destructor calls
    // finish() on this very thread, and that takes the mutex.
    lock.unlock();

    // The library's own threads outlast its wait for outstanding calls.
    if (auto* const counted = dynamic_cast<internal::CountedCall*>(body.get())) counted->stopCounting();
    internal::postClosure<Call>(globalThreadPoolTransport(ThreadPoolPriority::kGeneric),
                                Run(*this, std::move(body)));
}

void QelOpaqueUpperLayerThread::runBody(Call& body) {
    AUF_LOG(g_aufLog, LL_Debug4, "Thread %s starting\n", name);
    setCurrentThreadName(name.c_str());
    id_ = threadCurrentId();
    // Must follow the store of the id, because id() reads it as soon as this flag lets it through.
    started_.raise();
    // Read without the mutex: setHint() writes only in the created state, which start() left
    // before it posted this run.
    if (hint_) threadSchedHintApply(hint_);

    body.invoke();

    // The worker goes back to the pool, so the name and the scheduling that the body ran under are
    // undone first.
    setCurrentThreadName(internal::standardPoolName(ThreadPoolPriority::kGeneric));
    threadSchedHintApply(nullptr);
    AUF_LOG(g_aufLog, LL_Debug4, "Thread %s stopping\n", name);
}

void QelOpaqueUpperLayerThread::finish() {
    // Holding the mutex throughout keeps a restart from slipping in between. Without it, a new run
    // could lower the flags and then have this old run raise them, and its join() would return
    // early.
    const std::lock_guard lock(mutex_);
    state = State::kFinished;
    started_.raise();
    finished_.raise();
}

void QelOpaqueUpperLayerThread::setHint(const SchedHint& hint) {
    // No state leads back to created, so a finished thread refuses a new hint too and keeps the
    // old one for its next run.
    if (const std::lock_guard lock(mutex_); state == State::kCreated) {
        hint_ = &hint;
        return;
    }
    AUF_LOG(g_aufLog, LL_Debug4,
            "QelOpaqueUpperLayerThread::setSchedHint() invoked on a thread that is started, with hint %p\n",
            &hint);
}

// Blocks until the run has begun or was dropped. A thread that was never started gives kNoThreadId
// at once, and a finished one the id of the worker it last ran on.
unsigned QelOpaqueUpperLayerThread::id() {
    if (state != State::kCreated) started_.wait();
    return id_;
}

bool QelOpaqueUpperLayerThread::join(unsigned us) {
    // A thread that was never started counts as joined.
    if (state != State::kRunning || finished_.wait(us)) return true;
    AUF_LOG(g_aufLog, LL_Warning, "Thread %u could not be joined within the given time of %u us\n",
            id_.load(), us);
    qel::logBackTraceInfoForThread(id_);
    return false;
}

// Ten seconds, in microseconds.
unsigned THREAD_DEFAULT_STOP_TIMEOUT_US = 10'000'000;

// Returns the count from before the increment. Once the keys are used up the count stays put and
// the result is kMaxTransportKeys, which getTransport() rejects as illegal.
unsigned threadTransportKeyAllocate() {
    return internal::atomicUpdate(g_transportKeyCount,
                                  [](unsigned& count) { count += count < kMaxTransportKeys; })
        .before;
}

void startImp(QelOpaqueUpperLayerThread* record, qel::VarBase* body) { record->start(Body(body)); }

void* ThreadStarterTransport::allocMsgMem(unsigned char /*type*/, std::size_t size, void*& handle) {
    handle = qel::memMalloc(size);
    if (!handle) VANTREL_FATAL(g_aufLog, kOutOfHeapForMessage, "ThreadStarterTransport: allocMsgMem failed");
    return handle;
}

// The caller's handle is nulled because the record now owns the body.
void ThreadStarterTransport::post(void*& handle) {
    startImp(thread_.record(), std::launder(static_cast<Call*>(std::exchange(handle, nullptr))));
}

void internal::startInitialThread(unsigned flags, unsigned realtimeSizeL2) {
    auto* const record = new QelOpaqueUpperLayerThread("Initial thread", flags, realtimeSizeL2);
    if (!record->good) qel::abort();
    g_initialThread.publish(record);
}

// Gives up the reference that came from new. A ThreadRef from initial() that is still held keeps
// the record alive beyond this.
void internal::stopInitialThread() { intrusive_ptr_release(g_initialThread.withdraw()); }

ThreadRef::ThreadRef(const char* name, unsigned flags, unsigned realtimeSizeL2)
    : record_(new QelOpaqueUpperLayerThread(name, flags, realtimeSizeL2)) {}

ThreadRef::ThreadRef(IntrusivePtr<QelOpaqueUpperLayerThread>&& record) : record_(record.detach()) {}
ThreadRef::ThreadRef(const ThreadRef& other) : ThreadRef(IntrusivePtr(other.record_)) {}
ThreadRef::~ThreadRef() { intrusive_ptr_release(record_); }

// The old record is released when the copy goes, after the new one is in place, so assigning a
// ThreadRef to itself is harmless.
ThreadRef& ThreadRef::operator=(const ThreadRef& other) {
    ThreadRef copy(other);
    std::swap(record_, copy.record_);
    return *this;
}

// The temporary from use() lasts until the end of the expression, by which time the IntrusivePtr
// has its own reference.
ThreadRef ThreadRef::initial() { return ThreadRef(IntrusivePtr(g_initialThread.use().get())); }

bool ThreadRef::isGood() const { return record_ && record_->good; }
const char* ThreadRef::name() const { return record_->name.c_str(); }
State ThreadRef::state() const { return record_->state; }
unsigned ThreadRef::id() const { return record_->id(); }
double ThreadRef::cpuTime() const { return threadCurrentCpuTime(); }
void ThreadRef::setSchedHint(const SchedHint& hint) { record_->setHint(hint); }
bool ThreadRef::done() const { return record_->done; }
void ThreadRef::setDone(bool done) { record_->done = done; }
void ThreadRef::setJoinReturnValue(int result) { record_->joinResult = result; }

// On a timeout the result is left untouched.
bool ThreadRef::join(unsigned us, int* result) {
    if (!record_->join(us)) return false;
    if (result) *result = record_->joinResult;
    return true;
}

bool ThreadRef::stop(unsigned us, int* result) {
    // A thread that was never started is reported as stopped, with neither the result written nor
    // the done flag set.
    if (state() == State::kCreated) return true;
    setDone(true);
    if (join(us, result)) return true;
    AUF_LOG(
        g_aufLog, LL_Warning,
        "stop(): timed out after %u us. This might lead to that the target thread (%s) is leaked, due to not "
        "finishing in time.\n",
        us, name());
    return false;
}

// Null means a legal key with nothing attached. An illegal key is fatal.
ThreadTransport* ThreadRef::getTransport(unsigned key) const {
    if (key >= g_transportKeyCount) {
        VANTREL_FATAL(g_aufLog, kIllegalTransportKey, "getTransport: illegal transport key (%d)", key);
    }
    return record_->transports[key].get();
}

void ThreadRef::attachTransport(ThreadTransport* transport, unsigned key) {
    if (key <= kRealtimeTransportKey) {
        VANTREL_FATAL(g_aufLog, kIllegalTransportKey,
                      "attachTransport: attempted to attach transport to standard key (%d)", key);
    }
    if (key >= g_transportKeyCount) {
        VANTREL_FATAL(g_aufLog, kIllegalTransportKey, "attachTransport: illegal transport key (%d)", key);
    }
    // Attaching the same transport again must do nothing, since reset() with the pointer already
    // held would delete it and keep the dangling address.
    if (transport != record_->transports[key].get()) record_->transports[key].reset(transport);
}

void ThreadRef::clearTransport(unsigned key) {
    if (key <= kRealtimeTransportKey) {
        VANTREL_FATAL(g_aufLog, kIllegalTransportKey,
                      "clearTransport: attempted to clear transport to standard key (%d)", key);
    }
    if (key >= g_transportKeyCount) {
        VANTREL_FATAL(g_aufLog, kIllegalTransportKey, "clearTransport: illegal transport key (%d)", key);
    }
    record_->transports[key].reset();
}

int ThreadRef::dispatchOne(unsigned key, IDispatcher* dispatcher) {
    ThreadTransport* const transport = getTransport(key);
    return transport ? transport->dispatchOne(dispatcher) : -1;
}

bool ThreadRef::supportsWait() const { return record_->wakeEvent.has_value(); }

// The built-in transports share this event, so a message to one of them ends the wait just as
// post() does.
int ThreadRef::wait(unsigned us) {
    std::optional<Event>& event = record_->wakeEvent;
    return event ? event->wait(us) : -1;
}

int ThreadRef::post() {
    std::optional<Event>& event = record_->wakeEvent;
    if (!event) return -1;
    event->post();
    return 0;
}

}  // namespace auf
