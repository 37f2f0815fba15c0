#include "net/connect/dns/log.hpp"

namespace vtnet::internal {

constinit auf::LogSubComponent g_addressResolverLog(&g_vtnetLog, "AddressResolverOperation");
constinit auf::LogSubComponent g_nameResolverLog(&g_vtnetLog, "NameResolverOperation");
constinit auf::LogSubComponent g_getAddrInfoWLog(&g_vtnetLog, "GetAddrInfoWWrapper");

}  // namespace vtnet::internal
