// The log sub-components of name resolution, on networking's component (net/socket/log.hpp).
#pragma once

#include "net/socket/log.hpp"

namespace vtnet::internal {

// Each is made on its first line that is not skipped.
extern auf::LogSubComponent g_addressResolverLog;  // "AddressResolverOperation"
extern auf::LogSubComponent g_nameResolverLog;     // "NameResolverOperation"
extern auf::LogSubComponent g_getAddrInfoWLog;     // "GetAddrInfoWWrapper"
extern auf::LogSubComponent g_nat64DiscoveryLog;   // "Nat64PrefixDiscoveryOperation"

}  // namespace vtnet::internal
