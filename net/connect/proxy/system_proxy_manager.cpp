#include "net/connect/proxy/system_proxy_manager.hpp"

#include <mutex>
#include <utility>

#include "auf/lifecycle.hpp"
#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"
#include "net/connect/proxy/log.hpp"
#include "net/connect/proxy/proxy_cache.hpp"
#include "net/socket/connect_shutdown.hpp"
#include "net/socket/factory.hpp"
#include "net/socket/proxy_record.hpp"
#include "qel/pii.hpp"

namespace vtnet {
namespace internal {

constinit auf::LogSubComponent g_systemProxyManagerLog(&g_vtnetLog, "SystemProxyManager");

namespace {

constexpr int kRefreshPeriodMs = 30'000;
constexpr int kChangeDelayMs = 3'000;

// Lock order: each of these before the mutex of the object that it guards.
auf::CheckedMutex g_systemProxyManagerMutex("SysProxyManager mutex");
auf::IntrusivePtr<SystemProxyManager> g_systemProxyManager;
auf::CheckedMutex g_proxyCacheMutex("g_proxyCache mutex");
auf::IntrusivePtr<ProxyCache> g_proxyCache;

// While the library starts or stops, and before it first starts, nothing may be made that its stop would
// have to wait for.
bool isStartingOrStopping() { return auf::g_aufInitShutdown || auf::g_aufUp == 0; }

// A socket factory installs networking's stop hooks, whose pre-shutdown step releases both singletons. The
// factory's lock is taken after ours, never before: the hook releases them outside it.
void ensureNetworkingHooks() { getFactory(); }

}  // namespace

auf::IntrusivePtr<SystemProxyManager> systemProxyManager() {
    const std::lock_guard lock(g_systemProxyManagerMutex);
    if (g_systemProxyManager) return g_systemProxyManager;
    if (isStartingOrStopping()) {
        AUF_LOG(g_vtnetLog, auf::LL_Warning,
                "Attempt to create vtnet::SystemProxyManager during shutdown, failing");
        return nullptr;
    }
    ensureNetworkingHooks();
    std::unique_ptr<qel::ProxyProvider> provider = qel::createProxyProvider();
    if (!provider) return nullptr;
    g_systemProxyManager =
        auf::makeIntrusive<SystemProxyManager>(std::move(provider), kRefreshPeriodMs, kChangeDelayMs);
    g_systemProxyManager->subscribe();
    return g_systemProxyManager;
}

auf::IntrusivePtr<ProxyCache> proxyCache() {
    const std::lock_guard lock(g_proxyCacheMutex);
    if (g_proxyCache) return g_proxyCache;
    if (isStartingOrStopping()) {
        AUF_LOG(g_vtnetLog, auf::LL_Warning, "Attempt to create Proxy Cache during shutdown, failing");
        return nullptr;
    }
    ensureNetworkingHooks();
    g_proxyCache = auf::makeIntrusive<ProxyCache>();
    return g_proxyCache;
}

void destroySystemProxyManager() {
    auf::IntrusivePtr<SystemProxyManager> manager;
    {
        const std::lock_guard lock(g_systemProxyManagerMutex);
        manager = std::move(g_systemProxyManager);
        if (manager) manager->unsubscribe();
    }
    // The manager may go here, and with it the provider and the system library it loaded.
}

void destroyProxyCache() {
    auf::IntrusivePtr<ProxyCache> cache;
    {
        const std::lock_guard lock(g_proxyCacheMutex);
        cache = std::move(g_proxyCache);
    }
    if (cache) cache->cancelPurge();
}

}  // namespace internal

SystemProxyManager::SystemProxyManager(std::unique_ptr<qel::ProxyProvider> provider, int refreshPeriodMs,
                                       int changeDelayMs, internal::Clock clock)
    : provider_(std::move(provider)),
      clock_(clock),
      refreshPeriod_(qel::hpFromMs(refreshPeriodMs)),
      changeDelay_(qel::hpFromMs(changeDelayMs)) {
    const std::lock_guard lock(mutex_);
    query(true);
}

void SystemProxyManager::subscribe() {
    // The tag is not looked at.
    changeSubscription_ =
        listenNetworkConnectivityAsync(auf::createStrand(auf::ThreadPoolPriority::kLow),
                                       auf::IntrusivePtr<INetworkInfoDelegate>(this), nullptr);
}

void SystemProxyManager::unsubscribe() {
    if (const auto subscription = std::exchange(changeSubscription_, nullptr)) subscription->cancel();
}

void SystemProxyManager::networkConnectivityChanged(auf::AsyncTag* /*tag*/) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t now = clock_();
    if (lastQueryTime_ + refreshPeriod_ > now + changeDelay_)
        lastQueryTime_ = now + changeDelay_ - refreshPeriod_;
}

auf::IntrusivePtr<ProxyInfo> SystemProxyManager::getProxyInfo(qel::MobileInterfaceType /*type*/) {
    const std::lock_guard lock(mutex_);
    query(false);
    switch (lastResult_) {
    case qel::ProxyQueryResult::kFound:
    case qel::ProxyQueryResult::kIntermittentFailure: return cachedProxy_;
    case qel::ProxyQueryResult::kNone:
    case qel::ProxyQueryResult::kFatalError:
    case qel::ProxyQueryResult::kNotImplemented: break;
    }
    return nullptr;
}

void SystemProxyManager::query(bool forced) {
    const std::uint64_t now = clock_();
    if (!forced && now - lastQueryTime_ < refreshPeriod_) return;
    if (lastResult_ == qel::ProxyQueryResult::kFatalError ||
        lastResult_ == qel::ProxyQueryResult::kNotImplemented) {
        return;
    }
    qel::ProxySettings settings;
    lastResult_ = provider_->queryProxy(settings);
    lastQueryTime_ = now;
    switch (lastResult_) {
    case qel::ProxyQueryResult::kFound: {
        char user[16];
        AUF_LOG_OBJECT(internal::g_systemProxyManagerLog, this, auf::LL_Debug4,
                       "OS proxy query successful: HTTP proxy detected, %s:%u, user=%s",
                       qel::PiiOmittedString(settings.host.c_str()), settings.port,
                       qel_pii_UserIdS(user, sizeof user, settings.user.c_str()));
        cachedProxy_ = internal::makeProxyInfo({std::move(settings.host), settings.port,
                                                std::move(settings.user), std::move(settings.password)});
        break;
    }
    case qel::ProxyQueryResult::kNone:
        AUF_LOG_OBJECT(internal::g_systemProxyManagerLog, this, auf::LL_Debug4,
                       "OS proxy query successful: no proxy set");
        cachedProxy_ = nullptr;
        break;
    case qel::ProxyQueryResult::kIntermittentFailure:
        AUF_LOG_OBJECT(internal::g_systemProxyManagerLog, this, auf::LL_Debug4,
                       "OS proxy query failed: intermittent failure");
        break;
    case qel::ProxyQueryResult::kFatalError:
        AUF_LOG_OBJECT(internal::g_systemProxyManagerLog, this, auf::LL_Error,
                       "OS proxy query failed: fatal error, no more retries");
        cachedProxy_ = nullptr;
        break;
    case qel::ProxyQueryResult::kNotImplemented:
        AUF_LOG_OBJECT(internal::g_systemProxyManagerLog, this, auf::LL_Debug4,
                       "OS proxy querying not implemented, no retries");
        cachedProxy_ = nullptr;
        break;
    }
}

auf::IntrusivePtr<ProxyInfo> getProxyInfo(qel::MobileInterfaceType type) {
    const auto manager = internal::systemProxyManager();
    return manager ? manager->getProxyInfo(type) : nullptr;
}

}  // namespace vtnet
