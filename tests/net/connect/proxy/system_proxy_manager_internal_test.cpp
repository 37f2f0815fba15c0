// When the system proxy manager asks its provider, and what it answers in between: with a provider of the
// test's and a clock that the test moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "net/connect/proxy/proxy_cache.hpp"
#include "net/connect/proxy/system_proxy_manager.hpp"
#include "net/socket/connect_shutdown.hpp"
#include "qel/clock.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/socket_options.hpp"

namespace {

using qel::ProxyQueryResult;
using qel::ProxySettings;
using test::hasLineWith;
using testing::Not;
using vtnet::SystemProxyManager;

constexpr int kRefreshPeriodMs = 30'000;
constexpr int kChangeDelayMs = 3'000;
constexpr auto kAnyInterface = qel::MobileInterfaceType::kAny;

std::atomic<std::uint64_t> g_now = 0;
std::uint64_t now() { return g_now; }
void advanceMs(int ms) { g_now += qel::hpFromMs(ms); }

// What the provider answers next, and how often it was asked.
struct Answers {
    ProxyQueryResult result = ProxyQueryResult::kNone;
    ProxySettings settings;
    int queries = 0;
};

class ScriptedProvider : public qel::ProxyProvider {
public:
    explicit ScriptedProvider(Answers& answers) : answers_(answers) {}

    ProxyQueryResult queryProxy(ProxySettings& settings) override {
        ++answers_.queries;
        if (answers_.result == ProxyQueryResult::kFound) settings = answers_.settings;
        return answers_.result;
    }

private:
    Answers& answers_;
};

class SystemProxyManagerTest : public test::RuntimeTest {
protected:
    void found(std::string host, unsigned port, std::string user = {}, std::string password = {}) {
        answers_.result = ProxyQueryResult::kFound;
        answers_.settings = {std::move(host), port, std::move(user), std::move(password)};
    }

    auf::IntrusivePtr<SystemProxyManager> makeManager() {
        return auf::makeIntrusive<SystemProxyManager>(std::make_unique<ScriptedProvider>(answers_),
                                                      kRefreshPeriodMs, kChangeDelayMs, now);
    }

    Answers answers_;
    test::LogCapture log_{"vtnet"};
};

TEST_F(SystemProxyManagerTest, AsksAtCreationAndAgainOnlyOnceTheAnswerHasAged) {
    found("proxy.test", 3128);
    const auto manager = makeManager();
    EXPECT_EQ(answers_.queries, 1);

    const auto proxy = manager->getProxyInfo(kAnyInterface);
    ASSERT_TRUE(proxy);
    EXPECT_STREQ(proxy->getHostname(), "proxy.test");
    EXPECT_EQ(proxy->getPort(), 3128U);
    EXPECT_EQ(proxy->getType(), vtnet::ProxyType::kHttp);
    advanceMs(kRefreshPeriodMs - 1);
    EXPECT_EQ(manager->getProxyInfo(kAnyInterface), proxy);
    EXPECT_EQ(answers_.queries, 1);

    answers_.result = ProxyQueryResult::kNone;
    advanceMs(1);
    EXPECT_FALSE(manager->getProxyInfo(kAnyInterface));
    EXPECT_EQ(answers_.queries, 2);
    EXPECT_FALSE(manager->getProxyInfo(kAnyInterface));
    EXPECT_EQ(answers_.queries, 2);

    EXPECT_THAT(log_.texts(),
                hasLineWith("OS proxy query successful: HTTP proxy detected, p...:3128, user="));
    EXPECT_THAT(log_.texts(), hasLineWith("OS proxy query successful: no proxy set"));
}

// A network change brings the next query forward to 3 s after it, but never pushes a due one back.
TEST_F(SystemProxyManagerTest, NetworkChangeBringsTheNextQueryForward) {
    found("proxy.test", 3128);
    const auto manager = makeManager();
    advanceMs(20'000);
    manager->networkConnectivityChanged(nullptr);
    advanceMs(1'000);
    manager->getProxyInfo(kAnyInterface);
    EXPECT_EQ(answers_.queries, 1);
    advanceMs(2'001);
    manager->getProxyInfo(kAnyInterface);
    EXPECT_EQ(answers_.queries, 2);

    // 29 s after that query it is due in 1 s: a change then leaves it there.
    advanceMs(29'000);
    manager->networkConnectivityChanged(nullptr);
    advanceMs(1'001);
    manager->getProxyInfo(kAnyInterface);
    EXPECT_EQ(answers_.queries, 3);
}

TEST_F(SystemProxyManagerTest, KeepsTheProxyFoundBeforeThroughATemporaryFailure) {
    found("proxy.test", 3128);
    const auto manager = makeManager();
    const auto proxy = manager->getProxyInfo(kAnyInterface);
    ASSERT_TRUE(proxy);

    answers_.result = ProxyQueryResult::kIntermittentFailure;
    advanceMs(kRefreshPeriodMs);
    EXPECT_EQ(manager->getProxyInfo(kAnyInterface), proxy);
    EXPECT_EQ(answers_.queries, 2);
    EXPECT_THAT(log_.texts(), hasLineWith("OS proxy query failed: intermittent failure"));

    // A failure with nothing found before finds nothing, and the next refresh asks again.
    answers_.result = ProxyQueryResult::kNone;
    advanceMs(kRefreshPeriodMs);
    EXPECT_FALSE(manager->getProxyInfo(kAnyInterface));
    answers_.result = ProxyQueryResult::kIntermittentFailure;
    advanceMs(kRefreshPeriodMs);
    EXPECT_FALSE(manager->getProxyInfo(kAnyInterface));
    EXPECT_EQ(answers_.queries, 4);
}

TEST_F(SystemProxyManagerTest, NeverAsksAgainAfterAFinalAnswer) {
    const struct {
        ProxyQueryResult result;
        const char* line;
    } finals[] = {
        {ProxyQueryResult::kNotImplemented, "OS proxy querying not implemented, no retries"},
        {ProxyQueryResult::kFatalError, "OS proxy query failed: fatal error, no more retries"},
    };
    for (const auto& final : finals) {
        answers_.queries = 0;
        found("proxy.test", 3128);
        const auto manager = makeManager();
        ASSERT_TRUE(manager->getProxyInfo(kAnyInterface));

        answers_.result = final.result;
        advanceMs(kRefreshPeriodMs);
        EXPECT_FALSE(manager->getProxyInfo(kAnyInterface));
        found("proxy.test", 3128);
        advanceMs(kRefreshPeriodMs);
        EXPECT_FALSE(manager->getProxyInfo(kAnyInterface));
        EXPECT_EQ(answers_.queries, 2);
        EXPECT_THAT(log_.texts(), hasLineWith(final.line));
    }
}

TEST_F(SystemProxyManagerTest, GivesTheCredentialsAndLogsNoPassword) {
    found("proxy.test", 8080, "alice", "");
    auto proxy = makeManager()->getProxyInfo(kAnyInterface);
    ASSERT_TRUE(proxy);
    EXPECT_STREQ(proxy->getUsername(), "alice");
    EXPECT_EQ(proxy->getPassword(), nullptr);

    found("proxy.test", 8080, "alice", "s3cr3t-word");
    proxy = makeManager()->getProxyInfo(kAnyInterface);
    ASSERT_TRUE(proxy);
    EXPECT_STREQ(proxy->getPassword(), "s3cr3t-word");
    EXPECT_THAT(log_.texts(), Not(hasLineWith("s3cr3t-word")));
    EXPECT_THAT(log_.texts(), Not(hasLineWith("alice")));
}

// The process's singletons, which stop releases.
class ProxySingletons : public test::RuntimeTest {};

TEST_F(ProxySingletons, AreSharedUntilReleased) {
    const auto manager = vtnet::internal::systemProxyManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(vtnet::internal::systemProxyManager(), manager);
    const auto cache = vtnet::internal::proxyCache();
    ASSERT_TRUE(cache);
    EXPECT_EQ(vtnet::internal::proxyCache(), cache);

    vtnet::internal::destroySystemProxyManager();
    vtnet::internal::destroyProxyCache();
    EXPECT_NE(vtnet::internal::systemProxyManager(), manager);
    EXPECT_NE(vtnet::internal::proxyCache(), cache);
}

TEST_F(ProxySingletons, GoAtStopAndAreNotMadeWhileTheLibraryStops) {
    auf::WeakIntrusivePtr<SystemProxyManager> manager(vtnet::internal::systemProxyManager());
    auf::WeakIntrusivePtr<vtnet::internal::ProxyCache> cache(vtnet::internal::proxyCache());
    ASSERT_TRUE(manager.lock());
    ASSERT_TRUE(cache.lock());
    // A stored entry arms the purge timer, which must not keep the cache alive.
    cache.lock()->store("key", nullptr);
    auf::stop();
    EXPECT_FALSE(manager.lock());
    EXPECT_FALSE(cache.lock());
    ASSERT_TRUE(auf::init());

    const test::LogCapture log("vtnet");
    auf::g_aufInitShutdown = true;
    EXPECT_FALSE(vtnet::internal::systemProxyManager());
    EXPECT_FALSE(vtnet::internal::proxyCache());
    EXPECT_FALSE(vtnet::getProxyInfo(kAnyInterface));
    auf::g_aufInitShutdown = false;
    EXPECT_THAT(log.texts(),
                hasLineWith("Attempt to create vtnet::SystemProxyManager during shutdown, failing"));
    EXPECT_THAT(log.texts(), hasLineWith("Attempt to create Proxy Cache during shutdown, failing"));
}

// The cache, with a clock of the test's.
class ExpiringCacheTest : public test::RuntimeTest {};

TEST_F(ExpiringCacheTest, ForgetsEntriesOnceTheirLifetimeHasPassed) {
    constexpr int kLifetimeMs = 30'000;
    constexpr int kLongPurgePeriodMs = 1'200'000;
    const auto cache =
        auf::makeIntrusive<vtnet::internal::ExpiringCache<int>>(kLifetimeMs, kLongPurgePeriodMs, now);
    cache->store("a", 1);
    advanceMs(kLifetimeMs - 1);
    cache->store("b", 2);
    EXPECT_EQ(cache->find("a"), 1);
    EXPECT_EQ(cache->find("c"), std::nullopt);
    advanceMs(1);
    EXPECT_EQ(cache->find("a"), std::nullopt);
    EXPECT_EQ(cache->find("b"), 2);
    cache->store("a", 3);
    EXPECT_EQ(cache->find("a"), 3);
    advanceMs(kLifetimeMs);
    cache->purge();
    EXPECT_EQ(cache->size(), 0U);
}

TEST_F(ExpiringCacheTest, PurgesOnItsTimerFromTheFirstStore) {
    constexpr int kLifetimeMs = 1'000;
    constexpr int kShortPurgePeriodMs = 5;
    const auto cache =
        auf::makeIntrusive<vtnet::internal::ExpiringCache<int>>(kLifetimeMs, kShortPurgePeriodMs, now);
    cache->store("a", 1);
    advanceMs(kLifetimeMs);
    EXPECT_TRUE(test::eventually([&] { return cache->size() == 0; }));

    // A store after a cancel arms it again.
    cache->cancelPurge();
    cache->store("b", 2);
    cache->cancelPurge();
    advanceMs(kLifetimeMs);
    cache->store("c", 3);
    EXPECT_TRUE(test::eventually([&] { return cache->size() == 1; }));
    EXPECT_EQ(cache->find("c"), 3);
}

}  // namespace
