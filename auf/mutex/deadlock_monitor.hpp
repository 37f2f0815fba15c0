// Finds threads that wait for each other's checked mutexes, and waits that last too long.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "auf/event.hpp"
#include "auf/lockfree/user_counted_ptr.hpp"
#include "auf/mutex.hpp"
#include "auf/mutex/mutex_core.hpp"
#include "auf/thread_ref.hpp"

namespace auf::internal {

// Every lock attempt on a checked mutex takes a slot, which names the mutex and the thread; once the lock is
// granted the slot stands for the hold, until the last unlock releases it. Slots are claimed, published and
// released without a lock, and live as long as the monitor.
//
// Registration looks for a cycle of two threads at once, on the locking thread. The monitor's own thread
// looks for waits that outlast the pending time-out. A thread that is reporting is not watched meanwhile, so
// that the report's own locks do not report again.
//
// Any thread may register, mark and release, through g_deadlockmonitor. start and stop belong to the
// library's start and stop.
class MutexDeadlockMonitor {
public:
    enum DeadLckEventType {
        kDeadlockAtLock = 0,
        kDeadlockAtTryLock = 1,
        kPossibleDeadlock = 2,
    };
    using EventFunction = void (*)(DeadLckEventType type);

    static constexpr unsigned kSlotsPerBlock = 64;
    static constexpr unsigned kNoSlot = MutexCoreImp::kNone;

    // Creates the monitor with its thread and publishes it, or logs why it cannot.
    static void start();
    // Unpublishes the monitor, ends its thread, and frees it once no lock is using it.
    static void stop();
    static bool active();

    // Not started, and not published.
    static MutexDeadlockMonitor* create();
    void destroy();

    // The function (which may be null) is told of each finding. With `endOnDeadlock` cleared, a lock that
    // closes a cycle is refused in place of ending the process.
    void setEvFct(EventFunction function, bool endOnDeadlock);

    // A slot, or kNoSlot for a thread that is reporting. Nothing means that the lock is refused, which a
    // try never is.
    std::optional<unsigned> registerWait(MutexCoreImp& mutex, unsigned thread, bool onlyTrying);
    // The caller's own slot for that mutex. Slots of an earlier monitor are recognised and ignored.
    void markAcquired(MutexCoreImp& mutex, unsigned slot);
    void releaseSlot(MutexCoreImp& mutex, unsigned slot);
    // Returns once no report reads the mutex, which is about to go.
    void forget(MutexCoreImp& mutex);

private:
    struct Slot {
        std::atomic<MutexCoreImp*> mutex = nullptr;
        std::atomic<const char*> name = nullptr;
        std::atomic<unsigned> thread = 0;
        std::atomic<std::uint64_t> waitStart = 0;
        std::atomic<std::uint64_t> acquired = 0;  // 0 while waiting
        std::atomic<std::uint32_t> state = 0;     // kPublished, and a pin for the owner and for each reader
        std::atomic<bool> onlyTrying = false;     // A try never blocks, so it waits for nobody.
        std::atomic<bool> refused = false;        // Its cycle has been reported, and it will not block.
    };

    struct Block {
        Slot slots[kSlotsPerBlock];
        std::atomic<Block*> next = nullptr;
    };

    // What a reader saw of a published slot, and of the mutex that it names.
    struct SlotCopy {
        MutexCoreImp* mutex;
        unsigned thread;
        std::uint64_t waitStart;
        std::uint64_t acquired;
        bool onlyTrying;
        bool refused;
        unsigned mutexOwner;
        unsigned mutexLockCount;
        char name[128];
    };

    MutexDeadlockMonitor();
    ~MutexDeadlockMonitor();

    bool isGood() const;
    void run();
    bool check(bool final);

    unsigned claim(MutexCoreImp& mutex, unsigned thread, bool onlyTrying);
    Slot* slot(unsigned index);
    Slot* ownSlot(MutexCoreImp& mutex, unsigned index);
    void release(Slot& slot);
    template <typename Visit>
    void forEachSlot(Visit visit);

    std::optional<SlotCopy> read(Slot& slot);
    std::optional<SlotCopy> findCycle(MutexCoreImp& mutex, unsigned index, unsigned thread, unsigned owner,
                                      bool onlyTrying);
    void dump();
    void notify(DeadLckEventType type) const;

    Block first_;
    ThreadRef thread_;
    UncheckedMutex runMutex_{"MutexDeadlockMonitor::m_runMutex"};
    Event wake_;
    bool started_ = false;
    std::atomic<bool> stopping_ = false;
    std::atomic<EventFunction> eventFunction_ = nullptr;
    std::atomic<bool> endOnDeadlock_ = true;

    // Decides, one cycle at a time, which of its threads reports it.
    UncheckedMutex verdictMutex_{"MutexDeadlockMonitor::m_verdictMutex"};
    // Lets one report run at a time. A dump stops each thread that it lists for a moment, and a dump that
    // stopped a thread which is ending the process could leave that thread stopped for ever.
    UncheckedMutex reportMutex_{"MutexDeadlockMonitor::m_reportMutex"};
    // Readers that may be pinning a slot to read the mutex that it names.
    std::atomic<int> readers_ = 0;
};

extern UserCountedPtr<MutexDeadlockMonitor> g_deadlockmonitor;

}  // namespace auf::internal
