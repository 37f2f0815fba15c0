#include "net/connect/http/log.hpp"

namespace vtnet::internal {

constinit auf::LogSubComponent g_httpOperationLog(&g_vtnetLog, "HttpOperation");
constinit auf::LogSubComponent g_httpSerializerLog(&g_vtnetLog, "HttpSerializer");
constinit auf::LogSubComponent g_httpProxyConnectLog(&g_vtnetLog, "HttpProxyConnectOperation");

}  // namespace vtnet::internal
