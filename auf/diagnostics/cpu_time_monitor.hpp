// A diagnostic that logs, at a fixed interval, how busy the system and the process have been since the last
// time. Library start and stop run it, when g_configCpuTimeMonitorEnabled is set.
#pragma once

#include <cstdint>
#include <optional>

#include "qel/api.hpp"

namespace auf {

// Set from the configuration store at start; not exported.
extern bool g_configCpuTimeMonitorEnabled;
extern unsigned g_configCpuTimeMonitorInterval;  // ms, at least 11

namespace internal {

// CPU times in seconds, negative where the system does not tell, and the clock when they were read.
struct CpuTimes {
    double systemBusy;
    double process;
    std::uint64_t clock;  // ticks
};

// Percentages of one processor's time, so above 100 where several processors were busy; -1 where a time is
// missing.
struct CpuUsage {
    double system;
    double process;
};

// The usage between two samples, or nothing when both fell in the same tick of the clock.
std::optional<CpuUsage> cpuUsageBetween(const CpuTimes& previous, const CpuTimes& current,
                                        std::uint64_t ticksPerSecond);

// Steps of the library's start and stop, which serialise them.
void startCpuTimeMonitor();
void stopCpuTimeMonitor();

}  // namespace internal
}  // namespace auf
