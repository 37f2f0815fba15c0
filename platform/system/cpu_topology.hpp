// How the logical processors are grouped into cores, packages and NUMA nodes, and how fast they run.
#pragma once

#include <windows.h>

#include <span>
#include <vector>

#include "qel/sysinfo.hpp"

namespace qel::internal {

struct Topology {
    CPUTopology counts;
    unsigned numaNodes[kMaxCPUInfos];  // of each processor
};

// From the system's records, and the processor count that it reports elsewhere.
Topology computeTopology(std::span<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records,
                         unsigned systemProcessors);

// The records of the caller's processor group, or none when the system refuses them.
std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> readLogicalProcessorInformation();

// The highest clock rate of each of the first `count` processors, in MHz: 1 for a processor that the system
// says nothing of.
std::vector<unsigned> readClockRates(unsigned count);

}  // namespace qel::internal
