#include "platform/system/processors.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/core/log.hpp"
#include "platform/system/cpu_identity.hpp"
#include "platform/system/cpu_topology.hpp"

namespace qel {
namespace {

// Until the system says otherwise, every processor runs at 1 MHz in node 0.
constinit std::array<CPUInfo, kMaxCPUInfos> g_processors = [] {
    std::array<CPUInfo, kMaxCPUInfos> processors;
    processors.fill({1, 0});
    return processors;
}();

}  // namespace

static_assert(sizeof(Sysinfo) == 80 && offsetof(Sysinfo, vendor) == 16 && offsetof(Sysinfo, brand) == 29);

constinit Sysinfo g_sysInfo = {};
constinit CPUTopology g_CPUTopology = {1, 1, 1, 1};

void sysInfoCPUInfo(unsigned index, CPUInfo& info) { info = g_processors[index < kMaxCPUInfos ? index : 0]; }

void internal::readProcessorInformation() {
    g_sysInfo = identifyProcessor(readCpuid);

    const std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records = readLogicalProcessorInformation();
    if (records.empty()) return;  // The system refused: what is known stays.
    bool exact = false;
    const Topology topology = computeTopology(records, sysInfoCpuCount(exact));
    g_CPUTopology = topology.counts;
    const std::vector<unsigned> rates =
        readClockRates(std::min(topology.counts.logicalProcessors, kMaxCPUInfos));
    for (unsigned i = 0; i < kMaxCPUInfos; ++i) {
        g_processors[i] = {i < rates.size() ? rates[i] : 1, topology.numaNodes[i]};
    }
}

void internal::logProcessorDetails() {
    AUF_LOG(g_qelLog, auf::LL_Debug4,
            "CPU Topology: {logical CPUs: %u, Cores: %u, Packages: %u, NUMA nodes: %u}\n",
            g_CPUTopology.logicalProcessors, g_CPUTopology.cores, g_CPUTopology.packages,
            g_CPUTopology.numaNodes);
    for (unsigned i = 0; i < g_CPUTopology.logicalProcessors; ++i) {
        CPUInfo info;
        sysInfoCPUInfo(i, info);
        AUF_LOG(g_qelLog, auf::LL_Debug4, "CPU%u: { %u MHz, NUMA node: %u}\n", i, info.clockMhz,
                info.numaNode);
    }
}

}  // namespace qel
