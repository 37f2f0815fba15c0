// The proxy that the host learns from vtnet::getProxyInfo, as the current user's settings name it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/internet_settings.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/proxy_info.hpp"
#include "vtnet/socket_options.hpp"

namespace {

constexpr auto kAnyInterface = qel::MobileInterfaceType::kAny;

class GetProxyInfo : public test::RuntimeTest {
protected:
    test::InternetSettings settings_;
};

TEST_F(GetProxyInfo, GivesTheManualProxyUntilTheLibraryStops) {
    settings_.setManualProxy("first.test:3128");
    auto proxy = vtnet::getProxyInfo(kAnyInterface);
    ASSERT_TRUE(proxy);
    EXPECT_STREQ(proxy->getHostname(), "first.test");
    EXPECT_EQ(proxy->getPort(), 3128U);
    EXPECT_EQ(proxy->getUsername(), nullptr);
    EXPECT_EQ(proxy->getPassword(), nullptr);

    // The answer is kept for a while, and a new start asks again.
    settings_.setManualProxy("second.test:8000");
    EXPECT_EQ(vtnet::getProxyInfo(kAnyInterface), proxy);
    proxy.reset();
    auf::stop();
    ASSERT_TRUE(auf::init());
    const auto next = vtnet::getProxyInfo(kAnyInterface);
    ASSERT_TRUE(next);
    EXPECT_STREQ(next->getHostname(), "second.test");
    EXPECT_EQ(next->getPort(), 8000U);
}

TEST_F(GetProxyInfo, GivesTheProxyOfAConfiguredScript) {
    const test::PacServer pac("pac",
                              "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:3128'; }");
    settings_.setAutoConfigUrl(pac.url());
    const auto proxy = vtnet::getProxyInfo(kAnyInterface);
    ASSERT_TRUE(proxy);
    EXPECT_STREQ(proxy->getHostname(), "127.0.0.1");
    EXPECT_EQ(proxy->getPort(), 3128U);
}

TEST_F(GetProxyInfo, GivesNullWithoutAProxy) { EXPECT_FALSE(vtnet::getProxyInfo(kAnyInterface)); }

}  // namespace
