// Logical threads: a name, message queues, and a body that borrows a worker of the generic pool.
//
//     auf::ThreadRef thread("mixer", auf::ThreadRef::kRealtimeTransport | auf::ThreadRef::kWakeEvent);
//     auf::Dispatcher loop(thread);
//     thread.start([&] { loop.runUntilQuit(); });
//     auf::post(thread.getTransport(auf::kRealtimeTransportKey), [&] { loop.quitLoop(); });
//     thread.join();
#pragma once

#include "auf/call.hpp"
#include "auf/event.hpp"
#include "auf/sched_hint.hpp"

namespace qel {
using VarBase = auf::Call;
}

namespace auf {

class QelOpaqueUpperLayerThread;

// A thread has a place for one transport under each key. Using a key that has not been handed out is fatal.
inline constexpr unsigned kStandardTransportKey = 0;
inline constexpr unsigned kRealtimeTransportKey = 1;
inline constexpr unsigned kMaxTransportKeys = 8;

// A new key for the whole process, or kMaxTransportKeys when none is left.
VANTREL_API unsigned threadTransportKeyAllocate();

// No thread's id; and the size, as a power of 2 in bytes, of a realtime transport's queue unless one is
// given.
inline constexpr unsigned kNoThreadId = 0xFFFFFFFF;
inline constexpr unsigned kDefaultRealtimeSizeL2 = 16;

// A default for ThreadRef::stop.
extern VANTREL_API unsigned THREAD_DEFAULT_STOP_TIMEOUT_US;

// A shared handle. Any thread may use it, but transports must be attached and cleared while nobody uses them.
class VANTREL_API ThreadRef {
public:
    enum Flags : unsigned {
        kStandardTransport = 1,  // a DefaultStandardTransport
        kRealtimeTransport = 2,  // a RealtimeStandardTransport
        kWakeEvent = 4,          // posted by those two, and so only made along with one of them
    };

    // Before the first start, from a start until its body has returned, and after that.
    enum class State { kCreated = 1, kRunning = 2, kFinished = 3 };

    // The name is copied, and may be null.
    explicit ThreadRef(const char* name, unsigned flags = 0,
                       unsigned realtimeSizeL2 = kDefaultRealtimeSizeL2);
    ThreadRef(const ThreadRef& other);
    ThreadRef& operator=(const ThreadRef& other);
    ~ThreadRef();
    bool operator==(const ThreadRef& other) const { return record_ == other.record_; }

    // The thread that started the library. While that is stopped, the result is not good and must not be
    // used.
    static ThreadRef initial();

    // Whether every part that was asked for could be made.
    bool isGood() const;
    bool checkInvariant() const { return true; }
    const char* name() const;
    State state() const;
    QelOpaqueUpperLayerThread* record() const { return record_; }

    // The system's id of the thread that runs the body, which this waits for. kNoThreadId before the start.
    unsigned id() const;

    // Of the calling thread, in seconds.
    double cpuTime() const;

    // Only before the start.
    void setSchedHint(const SchedHint& hint);

    // Ignored while a body is running. Stopping the library expects the body to have returned.
    template <std::invocable Body>
    void start(Body body);

    // A request to stop, which is the body's to look at.
    bool done() const;
    void setDone(bool done);

    // Wait until no body is running, and store the body's result unless `result` is null. `stop` first sets
    // `done`, and does nothing before the start.
    bool join(unsigned us = kWaitForever, int* result = nullptr);
    bool stop(unsigned us = THREAD_DEFAULT_STOP_TIMEOUT_US, int* result = nullptr);
    void setJoinReturnValue(int result);

    // The thread owns its transports. Attaching or clearing under the two fixed keys is fatal.
    ThreadTransport* getTransport(unsigned key) const;
    void attachTransport(ThreadTransport* transport, unsigned key);
    void clearTransport(unsigned key);

    // 1 when a message was handled, 0 when there was none, -1 without a transport.
    int dispatchOne(unsigned key, IDispatcher* dispatcher);

    // The wake event. Without one, both give -1. Otherwise `wait` gives 1, or 0 when the time ran out, and
    // `post` gives 0.
    bool supportsWait() const;
    int wait(unsigned us);
    int post();

private:
    explicit ThreadRef(IntrusivePtr<QelOpaqueUpperLayerThread>&& record);

    QelOpaqueUpperLayerThread* record_;
};

// Starts a thread with a call that was built in memory from qel::memMalloc, and takes that over.
VANTREL_API void startImp(QelOpaqueUpperLayerThread* record, qel::VarBase* body);

// A call that is posted to this becomes the thread's body.
class VANTREL_API ThreadStarterTransport {
public:
    explicit ThreadStarterTransport(const ThreadRef& thread) : thread_(thread) {}

    void* allocMsgMem(unsigned char type, std::size_t size, void*& handle);
    void post(void*& handle);

private:
    ThreadRef thread_;
};

template <std::invocable Body>
void ThreadRef::start(Body body) {
    auf::post(ThreadStarterTransport(*this), std::move(body));
}

}  // namespace auf
