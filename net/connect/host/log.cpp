#include "net/connect/host/log.hpp"

namespace vtnet::internal {

constinit auf::LogSubComponent g_connectTCPHostLog(&g_vtnetLog, "ConnectTCPHostOperation");
constinit auf::LogSubComponent g_happyEyeballsLog(&g_vtnetLog, "HappyEyeballsConnectTCPOperation");

}  // namespace vtnet::internal
