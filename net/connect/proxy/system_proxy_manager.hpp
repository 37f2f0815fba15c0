// The HTTP proxy that the system names, as the host connect and vtnet::getProxyInfo ask for it.
#pragma once

#include <cstdint>
#include <memory>

#include "auf/intrusive_ptr.hpp"
#include "auf/mutex.hpp"
#include "auf/object.hpp"
#include "net/connect/proxy/expiring_cache.hpp"
#include "qel/clock.hpp"
#include "qel/proxy.hpp"
#include "vtnet/interface.hpp"
#include "vtnet/proxy_info.hpp"

namespace vtnet {

namespace internal {
class ProxyCache;
}  // namespace internal

// Asks its provider when it is made, and again when asked once its answer is older than the refresh period,
// or the change delay after the network changed; keeps the last proxy found. A temporary failure keeps the
// proxy found before; after a fatal or a "not implemented" answer it never asks again and knows no proxy. Any
// thread may call it; a slow system query blocks the caller, and every other caller meanwhile.
class SystemProxyManager : public auf::Object, public INetworkInfoDelegate {
public:
    // Asks the provider at once.
    SystemProxyManager(std::unique_ptr<qel::ProxyProvider> provider, int refreshPeriodMs, int changeDelayMs,
                       internal::Clock clock = qel::highPrecisionTimestamp);

    // The proxy last found, or null. The interface type is not looked at.
    auf::IntrusivePtr<ProxyInfo> getProxyInfo(qel::MobileInterfaceType type);

    // Hears of network changes on a strand of its own until unsubscribe, which breaks the cycle of the
    // watch and its delegate. Without a watch the manager works on its refresh period alone.
    void subscribe();
    void unsubscribe();

    // Brings the next query forward to the change delay from now, unless it is due sooner.
    void networkConnectivityChanged(auf::AsyncTag* tag) override;

private:
    // With mutex_ held.
    void query(bool forced);

    const std::unique_ptr<qel::ProxyProvider> provider_;
    const internal::Clock clock_;
    const std::uint64_t refreshPeriod_;
    const std::uint64_t changeDelay_;
    qel::ProxyQueryResult lastResult_ = qel::ProxyQueryResult::kNone;
    auf::CheckedMutex mutex_{"SystemProxyManager"};
    std::uint64_t lastQueryTime_ = 0;
    auf::IntrusivePtr<ProxyInfo> cachedProxy_;
    auf::IntrusivePtr<auf::AsyncOperation> changeSubscription_;  // guarded by the process's manager mutex
};

namespace internal {

// The process's manager, made on first use; null while the library starts or stops. Any thread.
auf::IntrusivePtr<SystemProxyManager> systemProxyManager();

// The process's proxy cache, made on first use; null while the library starts or stops. Any thread.
auf::IntrusivePtr<ProxyCache> proxyCache();

}  // namespace internal
}  // namespace vtnet
