// A pool of worker threads.
#pragma once

#include <atomic>
#include <string>

#include "auf/dispatch/mrmw_transport.hpp"
#include "auf/mutex.hpp"
#include "auf/pool/manager.hpp"
#include "auf/pool/work_stable.hpp"
#include "auf/thread_pool.hpp"

namespace auf {

// Any running message may block for good. So whenever the queue is not empty, a worker that is not running
// anything is on its way to it, unless the pool is at its maximum with all busy. Posting takes no lock.
class ThreadPoolImp final : public QueuedTransport {
public:
    // Failing is fatal.
    ThreadPoolImp(IntrusivePtr<ThreadPoolManager> manager, const SchedHint& hint, const char* name,
                  const char* shortName);

    void post(void* handle) override;
    bool isDoneCore() const override { return done_; }

    // Refuses further messages and waits for the workers to leave.
    void stop();
    void drain() { queue().drain(); }

    // While this is set no pool grows.
    static void setQuiescing(bool quiescing);

private:
    struct WorkerThread;

    // A new worker's first look at the queue keeps the promise made to a post that found a spawn pending, and
    // so grows the pool even while it is quiescing; other summons do not.
    enum class Summon { kNew, kOwed };
    void summonWorker(Summon summon = Summon::kNew);
    void spawnWorker();
    static void workerMain(void* thread);
    void workLoop(Worker& worker);
    void runMessages(Summon summon);
    bool rest(Worker& worker);
    bool tryRetire(Worker& worker);

    const std::string name_;
    const SchedHint& hint_;
    const IntrusivePtr<ThreadPoolManager> manager_;
    const unsigned maxThreads_;
    const unsigned minThreads_;
    std::atomic<unsigned> alive_ = 0;
    std::atomic<bool> spawnPending_ = false;
    std::atomic<bool> done_ = false;
    UncheckedMutex retireMutex_{"ThreadPoolImp::retireMutex"};
    WorkStable stable_;
};

}  // namespace auf
