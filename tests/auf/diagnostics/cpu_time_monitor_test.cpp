#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "qel/config.hpp"
#include "qel/sysinfo.hpp"
#include "tests/platform/files/folders.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::hasLineWith;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

struct Usage {
    double system;
    double process;
    unsigned cores;
};

// The lines of the monitor that `start` announced. A capture also holds the lines of earlier starts.
std::vector<Usage> usagesAfter(const std::vector<std::string>& texts, const std::string& start) {
    std::vector<Usage> usages;
    for (auto text = std::ranges::find(texts, start); text != texts.end(); ++text) {
        Usage usage{};
        if (std::sscanf(text->c_str(),
                        "CpuTimeMonitor: system CPU usage %lf, process CPU usage %lf, number of cores %u",
                        &usage.system, &usage.process, &usage.cores) == 3) {
            usages.push_back(usage);
        }
    }
    return usages;
}

class CpuTimeMonitor : public testing::Test {
protected:
    // The keys are read at start, from what the last stop saved. The variables keep what an earlier test set.
    static void startWith(const std::string& enabled, const std::string& intervalMs) {
        ASSERT_TRUE(auf::init());
        qel::configSetString("g_configCpuTimeMonitorEnabled", enabled);
        qel::configSetString("g_configCpuTimeMonitorInterval", intervalMs);
        auf::stop();
        ASSERT_TRUE(auf::init());
    }

    void TearDown() override {
        while (auf::g_aufUp != 0) auf::stop();
        std::filesystem::remove(test::configFile());
    }

    const test::LogCapture log_{"auf"};
};

TEST_F(CpuTimeMonitor, StartsNothingWithAnIntervalUnder11Ms) {
    startWith("1", "10");
    auf::stop();
    EXPECT_THAT(log_.texts(), testing::IsSupersetOf({"Setup: set auf::g_configCpuTimeMonitorEnabled = true",
                                                     "Setup: set auf::g_configCpuTimeMonitorInterval = 10 ms",
                                                     "CPU time monitor interval too short: 10 ms"}));
    EXPECT_THAT(log_.texts(), Not(Contains("Starting CPU time monitor with interval 10 ms")));
}

TEST_F(CpuTimeMonitor, StartsWithAnIntervalOf11Ms) {
    startWith("1", "11");
    constexpr char kStart[] = "Starting CPU time monitor with interval 11 ms";
    EXPECT_TRUE(test::eventually([&] { return !usagesAfter(log_.texts(), kStart).empty(); }));
    auf::stop();
    EXPECT_THAT(log_.texts(), Not(Contains("CPU time monitor interval too short: 11 ms")));
}

TEST_F(CpuTimeMonitor, LogsTheUsageAtItsIntervalAndSeesABusyThread) {
    constexpr int kIntervalMs = 100;
    constexpr char kStart[] = "Starting CPU time monitor with interval 100 ms";
    const auto begin = std::chrono::steady_clock::now();
    startWith("1", std::to_string(kIntervalMs));

    std::atomic<bool> spin = true;
    std::jthread busy([&] {
        while (spin) {
        }
    });
    const auto sawBusyProcess = [&] {
        const std::vector<Usage> usages = usagesAfter(log_.texts(), kStart);
        return usages.size() >= 3 &&
               std::ranges::any_of(usages, [](const Usage& u) { return u.process > 50; });
    };
    EXPECT_TRUE(test::eventually(sawBusyProcess));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3 * kIntervalMs));
    spin = false;
    auf::stop();

    for (const Usage& usage : usagesAfter(log_.texts(), kStart)) {
        EXPECT_GE(usage.system, 0);
        EXPECT_GE(usage.process, 0);
        EXPECT_EQ(usage.cores, qel::g_CPUTopology.logicalProcessors);
    }
}

TEST_F(CpuTimeMonitor, IsSwitchedOffThroughTheStore) {
    startWith("0", "12");
    auf::stop();
    EXPECT_THAT(log_.texts(), Contains("Setup: set auf::g_configCpuTimeMonitorEnabled = false"));
    EXPECT_THAT(log_.texts(), Not(Contains("Starting CPU time monitor with interval 12 ms")));
}

}  // namespace
