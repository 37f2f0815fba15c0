// The log sub-components of the HTTP client, under the networking component.
#pragma once

#include "net/socket/log.hpp"

namespace vtnet::internal {

extern auf::LogSubComponent g_httpOperationLog;     // "HttpOperation"
extern auf::LogSubComponent g_httpSerializerLog;    // "HttpSerializer"
extern auf::LogSubComponent g_httpProxyConnectLog;  // "HttpProxyConnectOperation"

}  // namespace vtnet::internal
