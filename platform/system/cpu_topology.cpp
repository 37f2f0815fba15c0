/*
 * Counts logical processors, cores, packages and NUMA nodes, and reads the processors' clock rates
 * in MHz. computeTopology makes no system calls and works on records such as
 * readLogicalProcessorInformation returns. readClockRates stands apart and looks up its function
 * in powrprof.dll at run time. Both readers enlarge their buffer until the system accepts it, and
 * on failure give no records or rates of 1.
 */
#include "platform/system/cpu_topology.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "platform/system/system_library.hpp"

namespace qel::internal {
namespace {

// What winnt.h calls PROCESSOR_POWER_INFORMATION, which MinGW's headers lack.
struct ProcessorPowerInformation {
    // The system fills in arrays of this layout, so the order and width of the fields are fixed.
    ULONG number;
    ULONG maxMhz;
    ULONG currentMhz;
    ULONG mhzLimit;
    ULONG maxIdleState;
    ULONG currentIdleState;
};

constexpr LONG kStatusBufferTooSmall = static_cast<LONG>(0xC0000023);
constexpr std::size_t kMostProcessors = 0x10000;  // beyond what any system has

}  // namespace

// Without records the result is 0 processors, 0 cores, 1 package and 1 node.
Topology computeTopology(std::span<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records,
                         unsigned systemProcessors) {
    Topology topology = {};
    ULONG_PTR processors = 0;
    unsigned extraThreads = 0;
    unsigned packages = 0;
    unsigned highestNode = 0;
    for (const SYSTEM_LOGICAL_PROCESSOR_INFORMATION& record : records) {
        // The same processor turns up in records of several kinds. Joining the masks counts it
        // once.
        processors |= record.ProcessorMask;
        switch (record.Relationship) {
        case RelationProcessorCore:
            // Flags is 1 where the core's processors share its units.
            if (record.ProcessorCore.Flags == 1) {
                // Counts the threads beyond the first of each core. Four cores with two threads
                // each add 4, and 8 logical processors less 4 are 4 cores.
                extraThreads += static_cast<unsigned>(std::popcount(record.ProcessorMask)) - 1;
            }
            break;
        case RelationNumaNode:
            // A mask has no more bits than the table has entries.
            for (unsigned i = 0; i < kMaxCPUInfos && i < sizeof record.ProcessorMask * 8; ++i) {
                // The table is indexed by processor and holds its node.
                if (record.ProcessorMask >> i & 1) topology.numaNodes[i] = record.NumaNode.NodeNumber;
            }
            highestNode = std::max<unsigned>(highestNode, record.NumaNode.NodeNumber);
            break;
        case RelationProcessorPackage: packages += record.ProcessorMask != 0; break;
        default: break;
        }
    }
    const auto logical = static_cast<unsigned>(std::popcount(processors));
    // extraThreads is capped so that the unsigned subtraction can't wrap if records overlap. Nodes
    // are counted as the highest number plus one, so gaps in the numbering count too.
    topology.counts = {std::min(logical, systemProcessors), logical - std::min(extraThreads, logical),
                       std::max(packages, 1U), highestNode + 1};
    return topology;
}

std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> readLogicalProcessorInformation() {
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records(1);
    for (;;) {
        const std::size_t bytes = records.size() * sizeof records[0];
        auto size = static_cast<DWORD>(bytes);
        if (GetLogicalProcessorInformation(records.data(), &size)) {
            records.resize(size / sizeof records[0]);
            return records;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
        // On failure size holds the bytes needed. One record is added to spare, and the loop asks
        // again if the need has grown meanwhile.
        records.resize(size / sizeof records[0] + 1);
    }
}

std::vector<unsigned> readClockRates(unsigned count) {
    // The result has count entries whatever happens, and 1 stands for an unknown rate.
    std::vector<unsigned> rates(count, 1);
    SystemLibrary library;
    LONG(WINAPI * callNtPowerInformation)(POWER_INFORMATION_LEVEL, void*, ULONG, void*, ULONG) = nullptr;
    if (!library.load(L"powrprof.dll", {{"CallNtPowerInformation", callNtPowerInformation}})) return rates;

    // The system fills one entry for each of its processors, which may be more than the caller's group has.
    std::vector<ProcessorPowerInformation> entries(std::max(count, 1U));
    LONG status = 0;
    for (;;) {
        const std::size_t bytes = entries.size() * sizeof entries[0];
        status = callNtPowerInformation(ProcessorInformation, nullptr, 0, entries.data(),
                                        static_cast<ULONG>(bytes));
        // The call doesn't tell how much room it needs, so the buffer is doubled until it fits.
        // The limit ends the loop if the system keeps refusing.
        if (status != kStatusBufferTooSmall || entries.size() >= kMostProcessors) break;
        entries.resize(entries.size() * 2);
    }
    if (status == 0) {
        for (std::size_t i = 0; i < rates.size() && i < entries.size(); ++i) {
            rates[i] = entries[i].maxMhz != 0 ? entries[i].maxMhz : 1;
        }
    }
    // callNtPowerInformation points into the library and must not be called from here on.
    library.unload();
    return rates;
}

}  // namespace qel::internal
