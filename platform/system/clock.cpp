/*
 * Provides a monotonic clock that counts performance counter ticks from a base, and converts ticks
 * to and from milliseconds and microseconds. startClock sets the base; until then it is 0 and
 * timestamps are raw counter values. On Windows before 6.0 it also arms a checked clock, which
 * compares the counter with a millisecond timer under a lock and logs jumps. Once stopClock has
 * disarmed that, readings are again a plain subtraction from the counter.
 */
#include "platform/system/clock.hpp"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/core/load_order.hpp"
#include "platform/core/log.hpp"
#include "platform/sync/mutex.hpp"
#include "platform/system/qpc_cross_check.hpp"
#include "platform/system/system_library.hpp"
#include "qel/sysinfo.hpp"

namespace qel {
namespace {

using internal::kMsPerSecond;
using internal::kUsPerMs;
using internal::kUsPerSecond;
using internal::QpcCrossCheck;

std::uint64_t readCounter() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart);
}

// Fixed when the system boots.
std::uint64_t frequency() {
    // Queried on first use only. The initialization of a local static is thread-safe.
    static const std::uint64_t kFrequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return static_cast<std::uint64_t>(value.QuadPart);
    }();
    return kFrequency;
}

void logAnomaly(const QpcCrossCheck::Anomaly& anomaly) {
    AUF_LOG(g_qelLog, auf::LL_Debug4, "highPrecisionTimestamp: QueryPerformanceCounter anomaly detected\n");
    AUF_LOG(g_qelLog, auf::LL_Debug4, "\told QPC: %I64u, cur QPC: %I64u, diff: %I64d\n", anomaly.oldTicks,
            anomaly.ticks, anomaly.ticks - anomaly.oldTicks);
    AUF_LOG(g_qelLog, auf::LL_Debug4, "\told alt. timestamp: %u, cur alt. timestamp: %u, diff: %d\n",
            anomaly.oldMs, anomaly.ms, anomaly.ms - anomaly.oldMs);
    AUF_LOG(g_qelLog, auf::LL_Debug4, "\tAdjusting timebase; old g_base: %I64u, new g_base: %I64u\n",
            anomaly.oldBase, anomaly.newBase);
}

// The clock of Windows before Vista.
class CheckedClock {
public:
    // Relaxed order is enough, as this is only a hint: read() looks at check_ again under the
    // mutex.
    bool isArmed() const { return armed_.load(std::memory_order_relaxed); }

    void arm(std::uint64_t base) {
        DWORD(WINAPI * timeGetTime)() = nullptr;
        timerLibrary_.load(L"Winmm.dll", {{"timeGetTime", timeGetTime}});
        const std::lock_guard lock(mutex_);
        // GetTickCount steps in when winmm's timer can't be had, so readMs_ is never null once
        // check_ exists.
        readMs_ = timeGetTime ? timeGetTime : GetTickCount;
        check_.emplace(frequency(), base, readMs_());
        armed_ = true;
    }

    // The check goes first, under the lock, and the library after it. read() calls readMs_ only
    // while check_ exists and the lock is held, so nobody can still be inside the library when it
    // is unloaded.
    void disarm() {
        {
            const std::lock_guard lock(mutex_);
            armed_ = false;
            check_.reset();
        }
        timerLibrary_.unload();
    }

    // Nothing once it has been disarmed.
    std::optional<std::uint64_t> read() {
        // Both clocks are read under the lock, so that pairs of readings reach the check in the
        // order in which they were taken.
        std::unique_lock lock(mutex_);
        if (!check_) return std::nullopt;
        const QpcCrossCheck::Reading reading = check_->read(readCounter(), readMs_());
        lock.unlock();  // An appender may read the clock.
        if (reading.jumped) logAnomaly(reading.anomaly);
        return reading.ticks;
    }

    std::optional<QpcCrossCheck> state() {
        const std::lock_guard lock(mutex_);
        return check_;
    }

    // Has a meaning only after arm(), as the initial null differs from GetTickCount too.
    bool usesTimerLibrary() const { return readMs_ != GetTickCount; }

private:
    internal::Mutex mutex_{"QpcCrossCheck"};
    std::atomic<bool> armed_ = false;
    std::optional<QpcCrossCheck> check_;
    internal::SystemLibrary timerLibrary_;
    DWORD(WINAPI* readMs_)() = nullptr;
};

std::atomic<std::uint64_t> g_base = 0;
VANTREL_OUTLIVES_STATICS CheckedClock g_checkedClock;

}  // namespace

// Converts the magnitude and puts the sign back, which makes the rounding symmetric: -5 ticks at 3
// per second are -1 second, as 5 are 1. Negating in unsigned arithmetic also covers the smallest
// int64, whose signed negation would overflow.
std::int64_t internal::durationFromTicks(std::int64_t ticks, std::uint64_t unitsPerSecond,
                                         std::uint64_t ticksPerSecond) {
    const auto bits = static_cast<std::uint64_t>(ticks);
    const std::uint64_t units =
        priv::overflowSafeMulDiv(ticks < 0 ? 0 - bits : bits, unitsPerSecond, ticksPerSecond);
    return static_cast<std::int64_t>(ticks < 0 ? 0 - units : units);
}

void internal::startClock() {
    // Stored before arming, so that the checked clock starts from the same base.
    g_base = readCounter();
    if (!priv::sysInfoIsWindowsVer(6, 0)) g_checkedClock.arm(g_base);
}

void internal::stopClock() { g_checkedClock.disarm(); }

void internal::logClockDetails() {
    // A copy, so the lock is not held while logging. Its base is preferred because a jump adjusts
    // that one and leaves g_base alone.
    const std::optional<QpcCrossCheck> check = g_checkedClock.state();
    AUF_LOG(g_qelLog, auf::LL_Debug4, "QEL time (Windows): Frequency %I64u Base %I64u\n", frequency(),
            check ? check->base() : g_base.load());
    if (!check) return;
    AUF_LOG(g_qelLog, auf::LL_Debug4,
            "QEL time (Windows): pre-Vista Windows, enabled workaround for QueryPerformanceCounter() quirks "
            "(additional time base: %u)\n",
            check->msBase());
    if (g_checkedClock.usesTimerLibrary()) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "QEL time (Windows): using timeGetTime() to cross-check QueryPerformanceCounter()\n");
    } else {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "QEL time (Windows): using GetTickCount() to cross-check QueryPerformanceCounter()\n");
    }
}

std::uint64_t highPrecisionTimestamp() {
    if (g_checkedClock.isArmed()) {
        // Empty if the clock was disarmed after the test above. The plain reading then serves.
        if (const std::optional<std::uint64_t> ticks = g_checkedClock.read()) return *ticks;
    }
    return readCounter() - g_base.load(std::memory_order_relaxed);
}

std::uint64_t highPrecisionTimestampFast() { return highPrecisionTimestamp(); }

// The cast makes a negative argument a large one: -1 counts as 4294967295 ms. The product is
// formed in 64 bits, where it fits.
std::uint64_t hpFromMs(int ms) { return hpFromUsEx(std::int64_t{static_cast<unsigned>(ms)} * kUsPerMs); }
std::uint64_t hpFromUs(int us) { return hpFromUsEx(static_cast<unsigned>(us)); }

std::uint64_t hpFromUsEx(std::int64_t us) {
    return priv::overflowSafeMulDiv(static_cast<std::uint64_t>(us), frequency(), kUsPerSecond);
}

// Keeps the low 32 bits, so the result wraps after about 49.7 days. In usFromHp that happens after
// about 71.6 minutes.
unsigned msFromHp(std::int64_t ticks) {
    return static_cast<unsigned>(internal::durationFromTicks(ticks, kMsPerSecond, frequency()));
}
unsigned usFromHp(std::int64_t ticks) { return static_cast<unsigned>(usFromHpEx(ticks)); }
std::int64_t usFromHpEx(std::int64_t ticks) {
    return internal::durationFromTicks(ticks, kUsPerSecond, frequency());
}

// Less than a millisecond becomes Sleep(0), which only gives up the rest of the time slice.
void sleep(unsigned us) { Sleep(us / kUsPerMs); }

// Scales the quotient and the remainder separately, so that value * multiplier is never formed.
// 25,000,000 ticks at 10,000,000 per second in microseconds: 2 * 1,000,000 plus 5,000,000 *
// 1,000,000 / 10,000,000 is 2,500,000. The divisor must not be 0, and a remainder, at most divisor
// - 1, times the multiplier must fit 64 bits.
std::uint64_t priv::overflowSafeMulDiv(std::uint64_t value, std::uint64_t multiplier, std::uint64_t divisor) {
    if (multiplier == divisor) return value;  // The remainder times a wide multiplier would overflow.
    return value / divisor * multiplier + value % divisor * multiplier / divisor;
}

}  // namespace qel
