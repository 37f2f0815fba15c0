/*
 * Builds processor records by hand and checks the counts and the node table that computeTopology
 * derives from them. The four builders fill in the fields that matter for one kind of record and
 * leave the rest zero. Bit n of a mask stands for logical processor n, and the second argument of
 * computeTopology is the number of processors in the system.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/system/cpu_topology.hpp"

namespace {

SYSTEM_LOGICAL_PROCESSOR_INFORMATION core(ULONG_PTR mask, bool sharesUnits) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION record = {};
    record.ProcessorMask = mask;
    record.Relationship = RelationProcessorCore;
    // A flag of 1 says that the processors in the mask share one core's execution units.
    record.ProcessorCore.Flags = sharesUnits ? 1 : 0;
    return record;
}

SYSTEM_LOGICAL_PROCESSOR_INFORMATION node(ULONG_PTR mask, DWORD number) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION record = {};
    record.ProcessorMask = mask;
    record.Relationship = RelationNumaNode;
    record.NumaNode.NodeNumber = number;
    return record;
}

SYSTEM_LOGICAL_PROCESSOR_INFORMATION package(ULONG_PTR mask) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION record = {};
    record.ProcessorMask = mask;
    record.Relationship = RelationProcessorPackage;
    return record;
}

SYSTEM_LOGICAL_PROCESSOR_INFORMATION cache(ULONG_PTR mask) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION record = {};
    record.ProcessorMask = mask;
    record.Relationship = RelationCache;
    return record;
}

void expectCounts(const qel::CPUTopology& counts, const qel::CPUTopology& expected) {
    EXPECT_EQ(counts.logicalProcessors, expected.logicalProcessors);
    EXPECT_EQ(counts.cores, expected.cores);
    EXPECT_EQ(counts.packages, expected.packages);
    EXPECT_EQ(counts.numaNodes, expected.numaNodes);
}

TEST(CpuTopology, CountsThreadsCoresPackagesAndNodes) {
    // Two packages of two cores with two threads each, in two nodes.
    const std::vector records = {core(0x03, true), core(0x0C, true), core(0x30, true),
                                 core(0xC0, true), cache(0x0F),      package(0x0F),
                                 package(0xF0),    node(0x0F, 0),    node(0xF0, 1)};
    const qel::internal::Topology topology = qel::internal::computeTopology(records, 8);
    // Four core masks of two bits each give 8 processors on 4 cores; the cache record adds
    // nothing.
    expectCounts(topology.counts, {8, 4, 2, 2});
    // Processors 3 and 4 lie on either side of the boundary between masks 0x0F and 0xF0.
    EXPECT_EQ(topology.numaNodes[3], 0U);
    EXPECT_EQ(topology.numaNodes[4], 1U);
    EXPECT_EQ(topology.numaNodes[7], 1U);
}

TEST(CpuTopology, CoresWithoutSharedUnitsCountAsOneThreadEach) {
    const std::vector records = {core(0x01, false), core(0x02, false), core(0x0C, false), package(0)};
    // Mask 0x0C has two bits but no sharing, so it counts as two cores: 1 + 1 + 2 = 4. The package
    // counts despite its empty mask, and without any node record there is still one node.
    expectCounts(qel::internal::computeTopology(records, 4).counts, {4, 4, 1, 1});
}

TEST(CpuTopology, NeverCountsMoreProcessorsThanTheSystemHas) {
    const std::vector records = {core(0xFF, true), node(0xFF, 0)};
    // The mask names 8 processors, but the count is held to the 4 passed in. Packages come out as
    // 1 without a record.
    expectCounts(qel::internal::computeTopology(records, 4).counts, {4, 1, 1, 1});
}

TEST(CpuTopology, FillsNodesForAWholeMask) {
    constexpr ULONG_PTR kAll = ~ULONG_PTR{0};
    const std::vector records = {node(kAll, 3)};
    // All bits are set, so a loop that waits for a clear bit or shifts by the full width would go
    // wrong.
    const qel::internal::Topology topology = qel::internal::computeTopology(records, sizeof kAll * 8);
    EXPECT_EQ(topology.counts.logicalProcessors, sizeof kAll * 8);
    // The count is the highest node number plus one, although only node 3 is listed.
    EXPECT_EQ(topology.counts.numaNodes, 4U);
    for (unsigned i = 0; i < sizeof kAll * 8; ++i) EXPECT_EQ(topology.numaNodes[i], 3U);
}

}  // namespace
