// Proxy discovery on a system without WinHTTP: the registry still answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qel/proxy.hpp"
#include "tests/support/internet_settings.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::hasLineWith;

class ProxyWithoutWinHttp : public test::RuntimeTest {};

TEST_F(ProxyWithoutWinHttp, SaysSoAndFindsTheManualProxy) {
    test::InternetSettings settings;
    const test::PacServer pac("pac",
                              "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:3128'; }");
    // The URL is in place throughout, so the zero fetches below come from the missing WinHTTP and
    // not from a lack of configuration.
    settings.setAutoConfigUrl(pac.url());
    // Opened before the provider is made, since the message comes at creation and not at the first
    // query.
    const test::LogCapture log("qel");
    const auto provider = qel::createProxyProvider();
    ASSERT_TRUE(provider);
    EXPECT_THAT(log.texts(),
                hasLineWith("WinHttp.dll loading failed, no automatic OS proxy detection possible"));

    qel::ProxySettings found;
    EXPECT_EQ(provider->queryProxy(found), qel::ProxyQueryResult::kNone);
    EXPECT_EQ(pac.fetches(), 0);

    // The same provider is asked again: it reads the registry at each query, so a change made
    // after its creation counts.
    settings.setManualProxy("proxy.test:3128");
    EXPECT_EQ(provider->queryProxy(found), qel::ProxyQueryResult::kFound);
    EXPECT_EQ(found.host, "proxy.test");
    EXPECT_EQ(found.port, 3128U);
}

}  // namespace
