// The log sub-components of the system proxy manager and its singletons.
#pragma once

#include "net/socket/log.hpp"

namespace vtnet::internal {

extern auf::LogSubComponent g_systemProxyManagerLog;  // "SystemProxyManager"

}  // namespace vtnet::internal
