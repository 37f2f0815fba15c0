// The log sub-components of the interface listing and the change monitor, on networking's component
// (net/socket/log.hpp).
#pragma once

#include "net/socket/log.hpp"

namespace vtnet::internal {

// Each is made on its first line that is not skipped.
extern auf::LogSubComponent g_interfaceOperationLog;  // "InterfaceOperation"
extern auf::LogSubComponent g_monitorOperationLog;    // "MonitorOperation"

}  // namespace vtnet::internal
