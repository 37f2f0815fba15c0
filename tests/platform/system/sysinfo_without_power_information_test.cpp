// Runs with "powrprof.dll" hidden (see tests/CMakeLists.txt), as on a system that tells no clock rates.
#include <gtest/gtest.h>

#include "qel/platform.hpp"
#include "qel/sysinfo.hpp"

namespace {

TEST(SysInfoWithoutPowerInformation, GivesEveryProcessorOneMegahertz) {
    qel::init();
    ASSERT_GE(qel::g_CPUTopology.logicalProcessors, 1U);
    for (unsigned i = 0; i <= qel::kMaxCPUInfos; ++i) {
        qel::CPUInfo info = {};
        qel::sysInfoCPUInfo(i, info);
        EXPECT_EQ(info.clockMhz, 1U) << i;
    }
    qel::stop();
}

}  // namespace
