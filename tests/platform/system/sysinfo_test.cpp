/*
 * Checks what the library says about processor, CPU time and Windows version, partly for
 * consistency with itself and partly against the system's own answer. The StartedSysInfo tests run
 * between qel::init() and qel::stop(), which the processor data needs. The plain SysInfo tests
 * make no such calls.
 */
#include "qel/sysinfo.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "qel/platform.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::hasLineWith;

// Sure to hold only while nothing in the process has called qel::init(), so it stands first;
// GoogleTest keeps the order of definition unless told to shuffle.
TEST(SysInfo, TopologyIsOneOfEachBeforeTheFirstStart) {
    EXPECT_EQ(qel::g_CPUTopology.logicalProcessors, 1U);
    EXPECT_EQ(qel::g_CPUTopology.cores, 1U);
    EXPECT_EQ(qel::g_CPUTopology.packages, 1U);
    EXPECT_EQ(qel::g_CPUTopology.numaNodes, 1U);
}

class StartedSysInfo : public testing::Test {
protected:
    void SetUp() override { qel::init(); }
    void TearDown() override { qel::stop(); }
};

TEST_F(StartedSysInfo, DescribesThisProcessor) {
    EXPECT_GT(std::strlen(qel::g_sysInfo.vendor), 0U);
    // CPUID gives the vendor as twelve characters without a terminator, so a longer string would
    // mean that the terminator is missing.
    EXPECT_LE(std::strlen(qel::g_sysInfo.vendor), 12U);
    // The library is built for SSE2, so it would not run without.
    EXPECT_TRUE(qel::g_sysInfo.features & qel::kCpuSse2);
    EXPECT_GT(qel::g_sysInfo.family, 0);

    // Starts false, so that the check below shows that the call set it.
    bool exact = false;
    const qel::CPUTopology& topology = qel::g_CPUTopology;
    EXPECT_EQ(topology.logicalProcessors, qel::sysInfoCpuCount(exact));
    EXPECT_TRUE(exact);
    EXPECT_GE(topology.cores, 1U);
    EXPECT_LE(topology.cores, topology.logicalProcessors);
    EXPECT_GE(topology.packages, 1U);
    EXPECT_GE(topology.numaNodes, 1U);

    for (unsigned i = 0; i < topology.logicalProcessors; ++i) {
        qel::CPUInfo info = {};
        qel::sysInfoCPUInfo(i, info);
        EXPECT_GE(info.clockMhz, 1U);
        // Nodes count from zero: with a single node, only 0 passes.
        EXPECT_LT(info.numaNode, topology.numaNodes);
    }
    qel::CPUInfo first = {};
    qel::CPUInfo beyond = {};
    qel::sysInfoCPUInfo(0, first);
    // The first index out of range must give the values of processor 0. Had the call left the
    // structure alone, its clock would be 0, which no processor reports.
    qel::sysInfoCPUInfo(qel::kMaxCPUInfos, beyond);
    EXPECT_EQ(beyond.clockMhz, first.clockMhz);
    EXPECT_EQ(beyond.numaNode, first.numaNode);
}

TEST_F(StartedSysInfo, ReportsTheTopologyAndEachProcessor) {
    const test::LogCapture log("qel");
    qel::sysInfoLogDetails();
    const auto& topology = qel::g_CPUTopology;
    EXPECT_THAT(log.texts(),
                hasLineWith("CPU Topology: {logical CPUs: " + std::to_string(topology.logicalProcessors) +
                            ", Cores: " + std::to_string(topology.cores) + ", Packages: "));
    // The last processor has the highest index, so finding its line shows that the report goes
    // through to the end.
    qel::CPUInfo last = {};
    qel::sysInfoCPUInfo(topology.logicalProcessors - 1, last);
    EXPECT_THAT(log.texts(), hasLineWith("CPU" + std::to_string(topology.logicalProcessors - 1) + ": { " +
                                         std::to_string(last.clockMhz) + " MHz, NUMA node: "));
}

TEST(SysInfo, CountsCpuTime) {
    const double process = qel::processCpuTime();
    const double system = qel::systemCpuBusyTime();
    EXPECT_GE(process, 0.0);
    EXPECT_GE(system, 0.0);
    // Spin until the process has used enough to show.
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(test::kPatienceUs);
    // Volatile, so that the compiler cannot drop the loop that burns the time.
    volatile unsigned sink = 0;
    while (qel::processCpuTime() < process + 0.05) {
        // Ends the test if the process time stands still, where the loop would otherwise run for
        // ever.
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        for (int i = 0; i < 100'000; ++i) sink = sink + 1;
    }
    EXPECT_GE(qel::systemCpuBusyTime(), system);
}

TEST(SysInfo, ComparesWithTheRunningWindowsVersion) {
    LONG(NTAPI * getVersion)(OSVERSIONINFOW*) = nullptr;
    // Asked directly because RtlGetVersion tells the real version, whereas GetVersionEx may answer
    // according to the program's manifest.
    const FARPROC address = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    // Copies the pointer's bytes, which avoids a cast between unrelated function types. A failed
    // lookup stays null and is caught before the call.
    std::memcpy(static_cast<void*>(&getVersion), static_cast<const void*>(&address), sizeof address);
    OSVERSIONINFOW version = {};
    // The function expects the structure's size to be filled in beforehand.
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_NE(getVersion, nullptr);
    ASSERT_EQ(getVersion(&version), 0);
    const auto major = static_cast<int>(version.dwMajorVersion);
    const auto minor = static_cast<int>(version.dwMinorVersion);

    struct Case {
        int major;
        int minor;
        bool atLeast;
    };
    // The minor number counts only when the major ones are equal. On 10.0 the cases are 10.0 yes,
    // 10.1 no, 9.99 yes, 11.-1 no, 0.0 yes and 11.0 no.
    const Case cases[] = {{major, minor, true},
                          {major, minor + 1, false},
                          {major - 1, minor + 99, true},
                          {major + 1, minor - 1, false},
                          {0, 0, true},
                          {major + 1, 0, false}};
    // Several at once, so that some ask while the first is still reading the version.
    test::onThreads(8, [&](int) {
        for (const Case& c : cases) {
            EXPECT_EQ(qel::priv::sysInfoIsWindowsVer(c.major, c.minor), c.atLeast)
                << c.major << "." << c.minor;
        }
    });

    const std::map<std::pair<int, int>, std::string> names = {{{10, 0}, "10.0"}, {{6, 3}, "8.1"},
                                                              {{6, 2}, "8.0"},   {{6, 1}, "7"},
                                                              {{6, 0}, "Vista"}, {{5, 1}, "XP"}};
    // Stops at a version that the table does not name, where at() below would throw.
    ASSERT_TRUE(names.contains({major, minor})) << major << "." << minor;
    EXPECT_EQ(qel::sysInfoOsVersion(), names.at({major, minor}));
}

TEST(SysInfo, SaysWhatKindOfLibraryThisIs) {
    EXPECT_EQ(qel::sysInfoManufacturer(), nullptr);
    EXPECT_EQ(qel::sysInfoModel(), nullptr);
    EXPECT_EQ(qel::sysInfoChipset(), nullptr);
    // Ties the test to a release build of the dynamic library; against a debug or static one it
    // fails.
    EXPECT_TRUE(qel::priv::sysInfoIsReleaseLibrary());
    EXPECT_FALSE(qel::priv::sysInfoIsDebugLibrary());
    EXPECT_TRUE(qel::priv::sysInfoIsDynamicLibrary());
    EXPECT_FALSE(qel::priv::sysInfoIsStaticLibrary());
}

}  // namespace
