// The process's cache of proxies by key, which the host connect holds.
#pragma once

#include "auf/intrusive_ptr.hpp"
#include "net/connect/proxy/expiring_cache.hpp"
#include "vtnet/proxy_info.hpp"

namespace vtnet::internal {

// Entries live 30 s; expired ones are purged every 20 minutes.
class ProxyCache final : public ExpiringCache<auf::IntrusivePtr<ProxyInfo>> {
public:
    static constexpr int kLifetimeMs = 30'000;
    static constexpr int kPurgePeriodMs = 1'200'000;

    ProxyCache() : ExpiringCache(kLifetimeMs, kPurgePeriodMs) {}
};

}  // namespace vtnet::internal
