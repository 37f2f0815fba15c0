// The proxy that the current user's settings name: the manual one in the registry, else what automatic
// discovery finds in a proxy script, served on loopback by Debian's python3.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "qel/proxy.hpp"
#include "tests/support/internet_settings.hpp"
#include "tests/support/runtime.hpp"

namespace {

using qel::ProxyQueryResult;
using qel::ProxySettings;
using test::hasLineWith;
using testing::Not;

constexpr const char* kProxyScript = R"(
function FindProxyForURL(url, host) {
    return 'PROXY 127.0.0.1:3128; DIRECT';
}
)";

constexpr const char* kDirectScript = R"(
function FindProxyForURL(url, host) {
    return 'DIRECT';
}
)";

// Settings and log capture are members, so a test starts with new ones, and the captured lines
// cover all the queries that it makes.
class ProxyProvider : public test::RuntimeTest {
protected:
    // Each query has a provider of its own, as WinHTTP calls that once failed are not tried again.
    static ProxyQueryResult query(ProxySettings& settings) {
        const std::unique_ptr<qel::ProxyProvider> provider = qel::createProxyProvider();
        // No test here expects kFatalError, so a missing provider shows up as a failed comparison
        // instead of a null dereference.
        if (!provider) return ProxyQueryResult::kFatalError;
        return provider->queryProxy(settings);
    }

    test::InternetSettings settings_;
    test::LogCapture log_{"qel"};
};

TEST_F(ProxyProvider, FindsTheManualProxy) {
    settings_.setManualProxy("proxy.test:3128");
    // Starts with every field filled, to show that a found proxy replaces them all: user and
    // password must come back empty, not keep the old values.
    ProxySettings found{"stale", 1, "user", "secret"};
    EXPECT_EQ(query(found), ProxyQueryResult::kFound);
    EXPECT_EQ(found.host, "proxy.test");
    EXPECT_EQ(found.port, 3128U);
    EXPECT_EQ(found.user, "");
    EXPECT_EQ(found.password, "");
    // Only the first character of the host reaches the log: "proxy.test" becomes "p...".
    EXPECT_THAT(log_.texts(), hasLineWith("Found valid manual proxy hostname p..., port 3128"));
}

TEST_F(ProxyProvider, TakesTheHttpEntryOfAManualList) {
    // The https entry comes first, yet the result is a:1 and not b:2: the scheme decides, not the
    // position.
    settings_.setManualProxy("https=b:2;http=a:1");
    ProxySettings found;
    EXPECT_EQ(query(found), ProxyQueryResult::kFound);
    EXPECT_EQ(found.host, "a");
    EXPECT_EQ(found.port, 1U);
}

TEST_F(ProxyProvider, FindsNoneWhenTheManualListHasNoHttpEntry) {
    settings_.setManualProxy("socks=c:3");
    ProxySettings found;
    EXPECT_EQ(query(found), ProxyQueryResult::kNone);
    EXPECT_THAT(log_.texts(), hasLineWith("Unable to find valid HTTP(S) proxy information from \"s...\""));
    // A port ends at 65535, so 70000 makes the entry unparsable. The query then finds nothing,
    // rather than a host with a wrapped port.
    settings_.setManualProxy("proxy:70000");
    EXPECT_EQ(query(found), ProxyQueryResult::kNone);
    EXPECT_THAT(log_.texts(), hasLineWith("Unable to parse <addr>:<port> string \"p...\""));
}

TEST_F(ProxyProvider, AsksNoDiscoveryWhenNothingIsConfigured) {
    ProxySettings found;
    EXPECT_EQ(query(found), ProxyQueryResult::kNone);
    EXPECT_THAT(log_.texts(), hasLineWith("Manual proxy is not enabled"));
    EXPECT_THAT(log_.texts(), hasLineWith("Neither fAutoDetect nor lpszAutoConfigUrl set, no auto proxy"));
    // Discovery would leave a line naming this function, so its absence shows that the query ended
    // before asking WinHTTP.
    EXPECT_THAT(log_.texts(), Not(hasLineWith("WinHttpGetProxyForUrl")));
}

TEST_F(ProxyProvider, FindsTheProxyOfAConfiguredScript) {
    const test::PacServer pac("proxy", kProxyScript);
    settings_.setAutoConfigUrl(pac.url());
    ProxySettings found;
    EXPECT_EQ(query(found), ProxyQueryResult::kFound);
    EXPECT_EQ(found.host, "127.0.0.1");
    EXPECT_EQ(found.port, 3128U);
    // How often the script is fetched is up to WinHTTP; the test needs only one fetch.
    EXPECT_GE(pac.fetches(), 1);
    EXPECT_THAT(log_.texts(), hasLineWith("Found valid automatic proxy hostname 1..., port 3128"));
}

TEST_F(ProxyProvider, FindsNoneWhenTheScriptGoesDirect) {
    const test::PacServer pac("direct", kDirectScript);
    settings_.setAutoConfigUrl(pac.url());
    ProxySettings found;
    EXPECT_EQ(query(found), ProxyQueryResult::kNone);
    // Without this check kNone could also mean that the script was never asked.
    EXPECT_GE(pac.fetches(), 1);
}

TEST_F(ProxyProvider, PrefersTheManualProxyToTheScript) {
    const test::PacServer pac("both", kProxyScript);
    settings_.setAutoConfigUrl(pac.url());
    settings_.setManualProxy("manual.test:8000");
    ProxySettings found;
    EXPECT_EQ(query(found), ProxyQueryResult::kFound);
    EXPECT_EQ(found.host, "manual.test");
    // No fetch at all: the manual proxy ends the query before discovery starts, so the script is
    // not merely overruled.
    EXPECT_EQ(pac.fetches(), 0);
}

TEST_F(ProxyProvider, FindsNoneByAutoDetectionWhereTheNetworkOffersNoScript) {
    settings_.setAutoDetect();
    ProxySettings found;
    EXPECT_EQ(query(found), ProxyQueryResult::kNone);
    // This line would mean that the auto-detect flag was not seen. Without it, kNone is the
    // outcome of discovery and not of an empty configuration.
    EXPECT_THAT(log_.texts(), Not(hasLineWith("Neither fAutoDetect")));
}

}  // namespace
