// Small calls through a pool and through a strand over it, from 1 and 4 posting threads: ours against Asio's
// thread_pool and strand.
//
// Each poster keeps at most kMostInFlight of its calls queued or running, the same for both sides, and waits
// at a gate for the calls to drain to half that. A call's only job is to count itself and leave the gate. At
// the end each poster waits for all its calls and checks their number, and a strand's calls check that none
// of them ran while another did.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstdint>
#include <memory>

#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"

namespace {

constexpr int kMostInFlight = 64;
constexpr int kMostPosters = 4;
constexpr auto kPriority = auf::ThreadPoolPriority::kNormal;

// One poster's calls in flight. The poster enters before each post, and each call leaves on whatever thread
// runs it.
class alignas(64) Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void enter() {
        if (inFlight_.load(std::memory_order_relaxed) >= kMostInFlight) waitUntilAtMost(kMostInFlight / 2);
        inFlight_.fetch_add(1, std::memory_order_relaxed);
    }

    void leave() {
        done_.fetch_add(1, std::memory_order_relaxed);
        const int left = inFlight_.fetch_sub(1) - 1;
        if (left > limit_.load()) return;
        // The poster holds the lock from its look at the count until it sleeps.
        AcquireSRWLockExclusive(&lock_);
        ReleaseSRWLockExclusive(&lock_);
        WakeConditionVariable(&drained_);
    }

    // Waits until all calls have left, and returns how many did since the last call of this.
    std::int64_t drain() {
        waitUntilAtMost(0);
        return done_.exchange(0);
    }

private:
    void waitUntilAtMost(int limit) {
        AcquireSRWLockExclusive(&lock_);
        limit_ = limit;
        while (inFlight_.load() > limit) SleepConditionVariableSRW(&drained_, &lock_, INFINITE, 0);
        limit_ = -1;
        ReleaseSRWLockExclusive(&lock_);
    }

    std::atomic<int> inFlight_ = 0;
    std::atomic<int> limit_ = -1;  // What the poster waits for, while it does.
    std::atomic<std::int64_t> done_ = 0;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE drained_ = CONDITION_VARIABLE_INIT;
};

// The gates outlive the cases, since a call may still touch its gate just after the poster saw it drained.
Gate g_gates[kMostPosters];

// Tells whether calls that should run one at a time ever overlapped.
class Overlaps {
public:
    void enter() {
        if (running_.exchange(true, std::memory_order_acquire)) seen_.store(true, std::memory_order_relaxed);
    }
    void leave() { running_.store(false, std::memory_order_release); }
    bool seen() const { return seen_; }
    void reset() { seen_ = false; }

private:
    std::atomic<bool> running_ = false;
    std::atomic<bool> seen_ = false;
};

Overlaps g_overlaps;

// What the posters of one run share, made before they start and released after they end.
struct Shared {
    auf::IntrusivePtr<auf::ThreadPoolTransport> strand;
    std::unique_ptr<asio::thread_pool> asioPool;
    std::unique_ptr<asio::strand<asio::thread_pool::executor_type>> asioStrand;
};

Shared g_shared;

void makeStrand(const benchmark::State&) {
    g_overlaps.reset();
    g_shared.strand = auf::createStrand(kPriority);
}
void makeAsioPool(const benchmark::State&) { g_shared.asioPool = std::make_unique<asio::thread_pool>(); }
void makeAsioStrand(const benchmark::State& state) {
    g_overlaps.reset();
    makeAsioPool(state);
    g_shared.asioStrand = std::make_unique<asio::strand<asio::thread_pool::executor_type>>(
        asio::make_strand(*g_shared.asioPool));
}

void release(const benchmark::State&) {
    g_shared.strand = nullptr;
    g_shared.asioStrand.reset();
    if (g_shared.asioPool) g_shared.asioPool->join();
    g_shared.asioPool.reset();
}

// Posts a counting call with `post(call)` for each iteration, then checks that all of them ran.
template <typename Post>
void postCalls(benchmark::State& state, Post post) {
    Gate& gate = g_gates[state.thread_index()];
    for (auto _ : state) {
        gate.enter();
        post([&gate] { gate.leave(); });
    }
    if (gate.drain() != state.iterations()) state.SkipWithError("calls were lost");
    state.SetItemsProcessed(state.iterations());
}

// The same through a transport that should run them one at a time.
template <typename Post>
void postSerialCalls(benchmark::State& state, Post post) {
    postCalls(state, [&post](auto leave) {
        post([leave] {
            g_overlaps.enter();
            g_overlaps.leave();
            leave();
        });
    });
    // The poster that drains last sees them all.
    if (g_overlaps.seen()) state.SkipWithError("calls overlapped");
}

void poolPostVantrel(benchmark::State& state) {
    auf::ThreadTransport& pool = auf::globalThreadPoolTransport(kPriority);
    postCalls(state, [&pool](auto call) { auf::post(pool, call); });
}

void poolPostAsio(benchmark::State& state) {
    asio::thread_pool& pool = *g_shared.asioPool;
    postCalls(state, [&pool](auto call) { asio::post(pool, call); });
}

void strandPostVantrel(benchmark::State& state) {
    if (!g_shared.strand) return state.SkipWithError("no strand");
    auf::ThreadPoolTransport& strand = *g_shared.strand;
    postSerialCalls(state, [&strand](auto call) { auf::post(strand, call); });
}

void strandPostAsio(benchmark::State& state) {
    auto& strand = *g_shared.asioStrand;
    postSerialCalls(state, [&strand](auto call) { asio::post(strand, call); });
}

BENCHMARK(poolPostVantrel)->Name("pool-post/vantrel")->UseRealTime()->Threads(1)->Threads(kMostPosters);
BENCHMARK(poolPostAsio)
    ->Name("pool-post/asio")
    ->Setup(makeAsioPool)
    ->Teardown(release)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(kMostPosters);
BENCHMARK(strandPostVantrel)
    ->Name("strand-post/vantrel")
    ->Setup(makeStrand)
    ->Teardown(release)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(kMostPosters);
BENCHMARK(strandPostAsio)
    ->Name("strand-post/asio")
    ->Setup(makeAsioStrand)
    ->Teardown(release)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(kMostPosters);

}  // namespace
