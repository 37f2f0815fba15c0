// What the network cases share: how the benchmark's thread waits for work done on the network's threads.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "auf/call.hpp"

namespace bench {

// Longer than any batch takes, even on a loaded machine: reaching it means that work was lost.
inline constexpr auto kNetPatience = std::chrono::seconds(20);

// Operations done on other threads, against a goal that the benchmark's thread raises one batch at a time.
// Any thread may call.
class Progress {
public:
    // Raises the goal by `count`. The caller then sets the work going.
    void extend(std::int64_t count) {
        const std::lock_guard lock(mutex_);
        goal_ += count;
    }

    // Counts one operation done. True while the goal is still ahead, so that the worker starts another.
    bool count() {
        const std::lock_guard lock(mutex_);
        if (++done_ < goal_) return true;
        reached_.notify_all();
        return false;
    }

    // How many are done, and how many are wanted.
    std::int64_t done() const {
        const std::lock_guard lock(mutex_);
        return done_;
    }
    std::int64_t goal() const {
        const std::lock_guard lock(mutex_);
        return goal_;
    }

    // Records what went wrong; the first fault is kept, and the waiter is released.
    void fail(const std::string& why) {
        const std::lock_guard lock(mutex_);
        if (fault_.empty()) fault_ = why;
        reached_.notify_all();
    }

    // Waits until the goal is reached. Empty, or what went wrong (a fault, or work that never came).
    std::string await(const char* lost) {
        std::unique_lock lock(mutex_);
        if (!reached_.wait_for(lock, kNetPatience, [this] { return done_ >= goal_ || !fault_.empty(); })) {
            return lost;
        }
        return fault_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable reached_;
    std::int64_t goal_ = 0;
    std::int64_t done_ = 0;
    std::string fault_;
};

// Runs the case's loop in batches of `batch` operations: `start` sets each batch going once `progress`
// expects it, and the thread then waits for it. A fault or a lost batch fails the case.
template <typename Start>
void runBatches(benchmark::State& state, Progress& progress, std::int64_t batch, const char* lost,
                Start start) {
    while (state.KeepRunningBatch(batch)) {
        progress.extend(batch);
        start();
        if (const std::string fault = progress.await(lost); !fault.empty()) {
            state.SkipWithError(fault.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Waits until each of the strands has run what was posted to it so far, so that no callback still runs
// when the objects it uses go.
template <typename... Strands>
void drainStrands(const Strands&... strands) {
    Progress drained;
    drained.extend(sizeof...(strands));
    (auf::post(strands, [&drained] { drained.count(); }), ...);
    drained.await("");
}

}  // namespace bench
