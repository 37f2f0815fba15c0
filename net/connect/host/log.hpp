// The log sub-components of the host connect.
#pragma once

#include "net/socket/log.hpp"

namespace vtnet::internal {

extern auf::LogSubComponent g_connectTCPHostLog;  // "ConnectTCPHostOperation"
extern auf::LogSubComponent g_happyEyeballsLog;   // "HappyEyeballsConnectTCPOperation"

}  // namespace vtnet::internal
