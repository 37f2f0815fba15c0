// A real-time thread's memory and locks: a 64-byte chunk of the global pool against malloc, and an
// uncontended checked mutex against a slim lock called directly.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>

#include "auf/lockfree_pool.hpp"
#include "auf/mutex.hpp"

namespace {

// Both allocation cases request this same size, so their figures can be compared directly.
constexpr std::size_t kChunkBytes = 64;

void poolAllocVantrel(benchmark::State& state) {
    // Fetched once before the loop, so the timing covers only the allocate and deallocate pair.
    auf::LockfreeStackPool& pool = *auf::globalLockfreePool();
    for (auto _ : state) {
        void* const chunk = pool.allocate(kChunkBytes);
        benchmark::DoNotOptimize(chunk);
        // Given back within the iteration, so this case holds at most one chunk at a time however
        // many iterations run.
        auf::lockfreeStackPoolDeallocate(chunk);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(poolAllocVantrel)->Name("pool-alloc/vantrel");

void poolAllocMalloc(benchmark::State& state) {
    for (auto _ : state) {
        void* const chunk = std::malloc(kChunkBytes);
        // Without this use of the pointer, the compiler may remove the malloc and free pair and
        // leave an empty loop to time.
        benchmark::DoNotOptimize(chunk);
        std::free(chunk);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(poolAllocMalloc)->Name("pool-alloc/malloc");

void mutexVantrel(benchmark::State& state) {
    auf::CheckedMutex mutex("bench");
    for (auto _ : state) {
        // The guard's scope is the loop body, so each iteration times one lock and one unlock.
        const std::lock_guard lock(mutex);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(mutexVantrel)->Name("mutex/vantrel");

void mutexSlimLock(benchmark::State& state) {
    // Local to the one thread that runs this case, so the acquire never waits; a slim lock needs
    // no cleanup.
    SRWLOCK lock = SRWLOCK_INIT;
    for (auto _ : state) {
        AcquireSRWLockExclusive(&lock);
        benchmark::ClobberMemory();
        ReleaseSRWLockExclusive(&lock);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(mutexSlimLock)->Name("mutex/slim-lock");

}  // namespace
