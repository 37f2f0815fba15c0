// The trace appender on the system's own event tracing, through the DLL. No controller enables a provider
// here, but each one registers and unregisters.
#include "auf/log/etw.hpp"
#include "tests/support/runtime.hpp"

namespace {

using testing::Each;
using testing::HasSubstr;
using testing::Not;

class WppSystem : public test::RuntimeTest {};

TEST_F(WppSystem, RegistersAndUnregistersEveryProvider) {
    auf::win::internal::LogComponentToWppMapper::instance().registerMapping(
        R"(L"3f6a9c2e-81d4-4b7a-9e05-c1d2e3f4a5b6", L"SYSTEMTEST" L"\0" L"etwsystem")");
    const test::LogCapture capture("auf");
    {
        const auto appender = auf::win::createWppLogAppender();
        ASSERT_NE(appender, nullptr);
        auf::InstalledLogAppender* const installed =
            auf::LogFactory::instance().addAppender(appender, auf::kLogInstallLockFree);
        AUF_LOG(auf::LogFactory::instance().component("etwsystem"), auf::LL_Error, "not enabled: %d", 1);
        auf::LogFactory::instance().removeAppender(installed);
    }
    EXPECT_THAT(capture.texts(), Each(Not(HasSubstr("ETW"))));
}

}  // namespace
