#include "auf/diagnostics/cpu_time_monitor.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::internal::CpuTimes;
using auf::internal::CpuUsage;
using auf::internal::cpuUsageBetween;
using testing::AllOf;
using testing::DoubleNear;
using testing::Field;
using testing::Optional;

constexpr std::uint64_t kTicksPerSecond = 10'000'000;

TEST(CpuUsage, IsThePercentageOfOneProcessorBetweenTwoSamples) {
    struct Case {
        CpuTimes previous;
        CpuTimes current;
        double system;
        double process;
    };
    const Case cases[] = {
        {{1.0, 2.0, 1'000}, {1.5, 2.25, 1'000 + kTicksPerSecond}, 50, 25},
        {{1.0, 2.0, 0}, {5.0, 2.0, 2 * kTicksPerSecond}, 200, 0},  // several processors, an idle process
        {{1.0, 2.0, 0}, {1.0005, 2.00025, kTicksPerSecond / 2'000}, 100, 50},  // under a millisecond apart
        {{1.0, 2.0, 0}, {1.5, -1, kTicksPerSecond}, 50, -1},  // the process's time is missing now
        {{-1, 2.0, 0}, {1.5, 2.5, kTicksPerSecond}, -1, 50},  // the system's was missing before
    };
    for (const Case& c : cases) {
        EXPECT_THAT(cpuUsageBetween(c.previous, c.current, kTicksPerSecond),
                    Optional(AllOf(Field(&CpuUsage::system, DoubleNear(c.system, 1e-6)),
                                   Field(&CpuUsage::process, DoubleNear(c.process, 1e-6)))));
    }
}

TEST(CpuUsage, IsNothingWithinOneTickOfTheClock) {
    EXPECT_FALSE(cpuUsageBetween({1.0, 2.0, 500}, {1.5, 2.5, 500}, kTicksPerSecond));
}

}  // namespace
