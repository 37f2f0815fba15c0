// The credentials of earlier sessions, by server and protocol versions, so that a later session to the same
// server can resume.
#pragma once

#include <string>
#include <string_view>

#include "net/connect/proxy/expiring_cache.hpp"
#include "net/connect/tls/sspi.hpp"

namespace vtnet::internal {

using TlsSessionCache = ExpiringCache<SharedCredential>;

inline constexpr int kTlsSessionLifetimeMs = 172'800'000;  // two days
inline constexpr int kTlsSessionPurgePeriodMs = 3'600'000;

// "host:port", then the protocol bits: a credential serves only the versions that it was acquired for.
inline std::string tlsSessionCacheKey(std::string_view host, int port, DWORD protocols) {
    return std::string(host) + ":" + std::to_string(port) + "/" + std::to_string(protocols);
}

}  // namespace vtnet::internal
