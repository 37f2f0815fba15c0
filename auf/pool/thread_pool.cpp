#include "auf/pool/thread_pool.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "auf/lifecycle/log.hpp"
#include "platform/core/fatal.hpp"
#include "platform/core/load_order.hpp"
#include "platform/sync/thread_local.hpp"
#include "qel/sysinfo.hpp"

namespace auf {
namespace {

using qel::internal::ThreadLocal;

constexpr unsigned kMostIdleWorkersKept = 4;

constinit std::atomic<bool> g_quiescing = false;
VANTREL_OUTLIVES_STATICS ThreadLocal<unsigned> g_currentPoolId;  // 0 is no pool's id.

unsigned minThreadsFor(unsigned maxThreads) {
    bool exact = false;
    const unsigned wanted = std::min(qel::sysInfoCpuCount(exact), kMostIdleWorkersKept);
    if (wanted > maxThreads) {
        AUF_LOG(g_aufLog, LL_Debug4, "Attempt to set min number of thread pool threads higher than max");
    }
    return std::min(wanted, maxThreads);
}

}  // namespace

unsigned g_configThreadPoolMaxThreads = 50;

unsigned threadPoolCurrentId() {
    const unsigned id = g_currentPoolId.get();
    return id != 0 ? id : kNoThreadPoolId;
}

struct ThreadPoolImp::WorkerThread {
    IntrusivePtr<ThreadPoolImp> pool;
    Worker* worker;
    qel::WinThread* thread;
};

ThreadPoolImp::ThreadPoolImp(IntrusivePtr<ThreadPoolManager> manager, const SchedHint& hint, const char* name,
                             const char* shortName)
    : QueuedTransport(name),
      name_(name ? name : ""),
      hint_(hint),
      manager_(std::move(manager)),
      maxThreads_(std::max(g_configThreadPoolMaxThreads, 1U)),
      minThreads_(minThreadsFor(maxThreads_)),
      stable_(*globalLockfreePool()) {
    if (!isGood()) {
        VANTREL_FATAL(g_aufLog, kNoThreadPool, "ThreadPoolImp: not created well (prio P.%s)\n", shortName);
    }
    setShortDescString(shortName);
    AUF_LOG(g_aufLog, LL_Debug4,
            "Created compatibility Vantrel thread pool (prio P.%s, id 0x%x, thread min %u max %u)\n",
            shortName, threadPoolId(), minThreads_, maxThreads_);
}

void ThreadPoolImp::setQuiescing(bool quiescing) { g_quiescing = quiescing; }

void ThreadPoolImp::post(void* handle) {
    if (done_) return abandon(handle);
    queue().post(handle);
    summonWorker();
}

void ThreadPoolImp::stop() {
    done_ = true;
    stable_.stop();
}

void ThreadPoolImp::summonWorker(Summon summon) {
    if (stable_.wakeOne() || (g_quiescing && summon == Summon::kNew)) return;

    // One spawn at a time: the new worker calls for the next if it finds more than one message.
    while (alive_ < maxThreads_ && !spawnPending_ && !spawnPending_.exchange(true)) {
        if (alive_ < maxThreads_) {
            if (stable_.checkIn()) callAsync(manager_, &ThreadPoolImp::spawnWorker, IntrusivePtr(this));
            return;
        }
        spawnPending_ = false;  // A worker that has retired meanwhile may have relied on this attempt.
    }
}

void ThreadPoolImp::spawnWorker() {
    qel::WinThread* const thread = qel::threadCreate(name_.c_str(), workerMain, true);
    if (thread) {
        ++alive_;
        threadSchedHintApplyBeforeStart(&hint_, thread);
        threadStart(thread, new WorkerThread{IntrusivePtr(this), stable_.createWorkStableItem(), thread});
        return;
    }
    spawnPending_ = false;
    stable_.checkOut();
    if (alive_ == 0) VANTREL_FATAL(g_aufLog, kNoThread, "No threads alive in the thread pool");
}

void ThreadPoolImp::workerMain(void* thread) {
    const std::unique_ptr<WorkerThread> self(static_cast<WorkerThread*>(thread));
    self->pool->workLoop(*self->worker);
    self->worker->dropRef();
    auf::post(self->pool->manager_, [pool = self->pool, ended = self->thread] {
        qel::threadJoin(ended);
        pool->stable_.checkOut();
    });
}

void ThreadPoolImp::workLoop(Worker& worker) {
    const ThreadLocal<unsigned>::Scope currentPool(g_currentPoolId, threadPoolId());
    threadSchedHintApply(&hint_);
    spawnPending_ = false;
    Summon first = Summon::kOwed;
    do {
        runMessages(std::exchange(first, Summon::kNew));
        if (readResetAllocFails() != 0) {
            VANTREL_FATAL(g_aufLog, kOutOfMessageMemory,
                          "ThreadPoolImp: %p unfortunately detected that an allocation failed. This is an "
                          "unrecoverable error. Bye.\n",
                          this);
        }
    } while (!done_ && rest(worker));
}

void ThreadPoolImp::runMessages(Summon summon) {
    MRMWTransport::Message* message = queue().take();
    // Whoever posted while this worker was on its way has summoned nobody else, perhaps before the stop of
    // the library began to quiesce the pools: such a call must still get a worker.
    if (message && !queue().empty()) summonWorker(summon);
    for (; message; message = queue().take()) queue().dispatch(message, nullptr);
}

// Returns false when the worker is to leave.
bool ThreadPoolImp::rest(Worker& worker) {
    // Each change of state is followed by a look at the queue, for a poster that saw the state before it.
    const auto coverLatePosts = [this] {
        if (!queue().empty()) summonWorker();
    };
    stable_.park(worker);
    coverLatePosts();
    while (!stable_.wait1(worker)) {
        if (tryRetire(worker)) {
            coverLatePosts();
            return false;
        }
    }
    return !done_;
}

bool ThreadPoolImp::tryRetire(Worker& worker) {
    const std::lock_guard lock(
        retireMutex_);  // Leaving cannot be undone, so the count must not drop under it.
    if (alive_ <= minThreads_ || !WorkStable::tryLeave(worker)) return false;
    --alive_;
    return true;
}

}  // namespace auf
