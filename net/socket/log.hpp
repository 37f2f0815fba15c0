// The log component of networking, and the sub-component of each of its classes.
//
//     AUF_LOG_OBJECT(vtnet::internal::g_tcpConnectLog, this, auf::LL_Trace, "ctor");
#pragma once

#include "auf/auf_log2.hpp"

namespace vtnet::internal {

// "vtnet", safe. Made by a static initialiser, so it may be null only before that has run.
extern auf::LogComponent* g_vtnetLog;

// Each is made on its first line that is not skipped.
extern auf::LogSubComponent g_factoryLog;         // "Factory"
extern auf::LogSubComponent g_tcpConnectLog;      // "TcpConnectOperation"
extern auf::LogSubComponent g_tcpListenLog;       // "TcpListenOperation"
extern auf::LogSubComponent g_udpBindLog;         // "UdpBindOperation"
extern auf::LogSubComponent g_streamSocketLog;    // "StreamSocketImpl"
extern auf::LogSubComponent g_datagramSocketLog;  // "DatagramSocketImpl"
extern auf::LogSubComponent g_sslWrapLog;         // "SslWrap"

}  // namespace vtnet::internal
