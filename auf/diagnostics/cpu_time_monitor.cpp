/*
 * Logs CPU usage from a periodic timer: each tick takes a sample, compares it with the last one it
 * logged, and keeps it as the next baseline. The arithmetic stands apart in cpuUsageBetween, which
 * reads no clock and changes no state. The monitor and its timer keep each other alive, so the
 * stop has to cancel the timer as well as drop the global pointer.
 */
#include "auf/diagnostics/cpu_time_monitor.hpp"

#include <algorithm>
#include <limits>

#include "auf/lifecycle/log.hpp"
#include "auf/strand.hpp"
#include "auf/timer.hpp"
#include "platform/system/clock.hpp"
#include "qel/sysinfo.hpp"

namespace auf {

bool g_configCpuTimeMonitorEnabled = false;
unsigned g_configCpuTimeMonitorInterval = 5000;

namespace internal {
namespace {

constexpr unsigned kShortestIntervalMs = 11;
constexpr double kPercent = 100;

CpuTimes readCpuTimes() {
    return {qel::systemCpuBusyTime(), qel::processCpuTime(), qel::highPrecisionTimestamp()};
}

// A missing reading spoils only its own figure. Going from 2.0 to 3.5 CPU seconds over 5 seconds
// gives 1.5 * 100 / 5 = 30; 10 CPU seconds in the same time give 200.
double usage(double previous, double current, double elapsedSeconds) {
    if (previous < 0 || current < 0) return -1;
    return (current - previous) * kPercent / elapsedSeconds;
}

// Its timer's call holds it, until the timer is cancelled.
class CpuTimeMonitor final : public ReferenceCounted {
public:
    // The baseline is read here, so that the first tick already has something to compare with.
    CpuTimeMonitor() : previous_(readCpuTimes()) {}

    void start(unsigned intervalMs) {
        // A longer interval than the timer can count is as good as never.
        const unsigned intervalUs = static_cast<unsigned>(std::min<std::uint64_t>(
            std::uint64_t{intervalMs} * qel::internal::kUsPerMs, std::numeric_limits<unsigned>::max()));
        // Delay and period are equal, so the first line is logged one whole interval after the
        // start.
        timer_ = createTimerWithTransport(createStrand(ThreadPoolPriority::kHigh), intervalUs, intervalUs,
                                          newCall([self = IntrusivePtr(this)] { self->sample(); }));
    }

    void stop() {
        if (timer_) timer_->cancelAndWait();
    }

private:
    // On the timer's strand.
    void sample() {
        const CpuTimes current = readCpuTimes();
        const std::optional<CpuUsage> used =
            cpuUsageBetween(previous_, current, qel::hpFromUsEx(qel::internal::kUsPerSecond));
        // The baseline stays as it was, so the next tick covers the skipped stretch too.
        if (!used) return;
        AUF_LOG(g_aufLog, LL_Debug2,
                "CpuTimeMonitor: system CPU usage %.2f, process CPU usage %.2f, number of cores %u",
                used->system, used->process, qel::g_CPUTopology.logicalProcessors);
        previous_ = current;
    }

    IntrusivePtr<Timer> timer_;
    CpuTimes previous_;
};

IntrusivePtr<CpuTimeMonitor> g_monitor;

}  // namespace

std::optional<CpuUsage> cpuUsageBetween(const CpuTimes& previous, const CpuTimes& current,
                                        std::uint64_t ticksPerSecond) {
    // Equal clocks would make the division below one by zero.
    if (current.clock == previous.clock) return std::nullopt;
    // Not whole milliseconds: samples may lie closer together than one.
    const double elapsedSeconds =
        static_cast<double>(current.clock - previous.clock) / static_cast<double>(ticksPerSecond);
    return CpuUsage{usage(previous.systemBusy, current.systemBusy, elapsedSeconds),
                    usage(previous.process, current.process, elapsedSeconds)};
}

void startCpuTimeMonitor() {
    if (!g_configCpuTimeMonitorEnabled) return;
    const unsigned intervalMs = g_configCpuTimeMonitorInterval;
    // 10 is refused and 11 accepted; a refusal creates no monitor.
    if (intervalMs < kShortestIntervalMs) {
        AUF_LOG(g_aufLog, LL_Error, "CPU time monitor interval too short: %u ms", intervalMs);
        return;
    }
    AUF_LOG(g_aufLog, LL_Debug2, "Starting CPU time monitor with interval %u ms", intervalMs);
    g_monitor = makeIntrusive<CpuTimeMonitor>();
    g_monitor->start(intervalMs);
}

void stopCpuTimeMonitor() {
    // The pointer is null when the monitor was disabled or its interval refused.
    if (g_monitor) g_monitor->stop();
    g_monitor.reset();
}

}  // namespace internal
}  // namespace auf
