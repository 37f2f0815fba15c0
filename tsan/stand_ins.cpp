// What the state machines under test ask of the platform, built on the C++ library. Their own code is the
// library's; only the system services below them are replaced, so that ThreadSanitizer sees every wait and
// every wake-up.
#include "tsan/stand_ins.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "auf/lifecycle/log.hpp"
#include "platform/debug/dump_memory.hpp"
#include "qel/abort.hpp"
#include "qel/clock.hpp"
#include "qel/memory.hpp"
#include "qel/sync.hpp"
#include "qel/thread.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A wait of `us` that is not kWaitForever, rounded down to milliseconds as the system does.
std::chrono::milliseconds timeout(unsigned us) { return std::chrono::milliseconds(us / 1000); }

// An auto-reset event when `resets`, a manual-reset one otherwise.
class Signal {
public:
    explicit Signal(bool resets) : resets_(resets) {}

    bool set() {
        const std::lock_guard lock(mutex_);
        const bool was = set_;
        set_ = true;
        changed_.notify_all();
        return !was;
    }

    void reset() {
        const std::lock_guard lock(mutex_);
        set_ = false;
    }

    bool wait(unsigned us) {
        std::unique_lock lock(mutex_);
        const auto isSet = [&] { return set_; };
        if (us == qel::kWaitForever) {
            changed_.wait(lock, isSet);
        } else if (!changed_.wait_for(lock, timeout(us), isSet)) {
            return false;
        }
        if (resets_) set_ = false;
        return true;
    }

private:
    const bool resets_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

Signal* signalOf(void* handle) { return static_cast<Signal*>(handle); }

thread_local int t_eventPosts = 0;

}  // namespace

struct qel::FlagImpl : Signal {
    FlagImpl() : Signal(false) {}
};

int tsan::eventPostCount() { return t_eventPosts; }

// The library's log is off: no component exists, so no statement reaches these.
auf::LogComponent* auf::g_aufLog = nullptr;
void auf::LogComponent::log(const void*, LogLevel, int, unsigned, string_literal, const LogArgs&) {
    std::abort();
}
void auf::logFlush() {}

void qel::setAbortReason(const AbortReason& reason) {
    std::fprintf(stderr, "Abort reason %d\n", reason.code);
}
void qel::abortWithStackTrace() { std::abort(); }
void qel::internal::dumpMemory(const void*, std::size_t) {}

void* qel::memMalloc(std::size_t size) { return std::malloc(size); }
void qel::memFree(void* block) { std::free(block); }

// The system gives whole pages.
void* qel::allocAutoWired(std::size_t size) {
    constexpr std::size_t kPage = 4096;
    return std::aligned_alloc(kPage, (size + kPage - 1) / kPage * kPage);
}
void qel::freeAutoWired(void* block, std::size_t) { std::free(block); }

std::uint64_t qel::highPrecisionTimestamp() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}
std::uint64_t qel::hpFromUsEx(std::int64_t us) { return static_cast<std::uint64_t>(us); }

void qel::sleep(unsigned us) {
    if (us < 1000) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(timeout(us));
    }
}

void threadYield() { std::this_thread::yield(); }

bool qel::eventCreate(void*& handle, const char*) {
    handle = new Signal(true);
    return true;
}
void qel::eventDestroy(void*& handle) { delete signalOf(std::exchange(handle, nullptr)); }
bool qel::eventGood(void* const& handle) { return handle != nullptr; }
void qel::eventPost(void*& handle) {
    if (!handle) std::abort();
    ++t_eventPosts;
    signalOf(handle)->set();
}
bool qel::eventWait(void*& handle, unsigned us) { return handle && signalOf(handle)->wait(us); }

bool qel::flagCreate(FlagImpl*& flag, const char*) {
    flag = new FlagImpl;
    return true;
}
void qel::flagDestroy(FlagImpl*& flag) { delete std::exchange(flag, nullptr); }
bool qel::flagGood(FlagImpl* const& flag) { return flag != nullptr; }
bool qel::flagRaise(FlagImpl*& flag) { return flag && flag->set(); }
void qel::flagRelease(FlagImpl*& flag) {
    if (flag) flag->reset();
}
bool qel::flagWait(FlagImpl*& flag, unsigned us) { return flag && flag->wait(us); }
