#include "net/connect/dns/log.hpp"

namespace vtnet::internal {

constinit auf::LogSubComponent g_addressResolverLog(&g_vtnetLog, "AddressResolverOperation");
constinit auf::LogSubComponent g_nameResolverLog(&g_vtnetLog, "NameResolverOperation");
constinit auf::LogSubComponent g_getAddrInfoWLog(&g_vtnetLog, "GetAddrInfoWWrapper");
constinit auf::LogSubComponent g_nat64DiscoveryLog(&g_vtnetLog, "Nat64PrefixDiscoveryOperation");

}  // namespace vtnet::internal
