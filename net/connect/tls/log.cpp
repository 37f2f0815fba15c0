#include "net/connect/tls/log.hpp"

namespace vtnet::internal {

constinit auf::LogSubComponent g_tlsBackendLog(&g_vtnetLog, "TlsBackendSChannel");

}  // namespace vtnet::internal
