/*
 * Defines the log component of networking and the sub-components that hang from it.
 */
#include "net/socket/log.hpp"

namespace vtnet::internal {

auf::LogComponent* g_vtnetLog = auf::createLogComponent("vtnet", "Vantrel networking", true);

// Each sub-component takes the address of the pointer, not its value, so it can be
// constant-initialised although the component itself is made at run time.
constinit auf::LogSubComponent g_factoryLog(&g_vtnetLog, "Factory");
constinit auf::LogSubComponent g_tcpConnectLog(&g_vtnetLog, "TcpConnectOperation");
constinit auf::LogSubComponent g_tcpListenLog(&g_vtnetLog, "TcpListenOperation");
constinit auf::LogSubComponent g_udpBindLog(&g_vtnetLog, "UdpBindOperation");
constinit auf::LogSubComponent g_streamSocketLog(&g_vtnetLog, "StreamSocketImpl");
constinit auf::LogSubComponent g_datagramSocketLog(&g_vtnetLog, "DatagramSocketImpl");
constinit auf::LogSubComponent g_sslWrapLog(&g_vtnetLog, "SslWrap");

}  // namespace vtnet::internal
