// What a vtnet::ProxyInfo holds.
#pragma once

#include <string>

#include "auf/intrusive_ptr.hpp"
#include "vtnet/proxy_info.hpp"

namespace vtnet::internal {

// Empty texts where there are none.
struct ProxyRecord {
    std::string hostname;
    unsigned port = 0;
    std::string username;
    std::string password;
};

// For the accessors that give null for an empty text.
inline const char* nullWhenEmpty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// A new proxy information holding the record.
auf::IntrusivePtr<ProxyInfo> makeProxyInfo(ProxyRecord record);

}  // namespace vtnet::internal
