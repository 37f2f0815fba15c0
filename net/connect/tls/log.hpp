// The log sub-component of stream TLS.
#pragma once

#include "net/socket/log.hpp"

namespace vtnet::internal {

extern auf::LogSubComponent g_tlsBackendLog;  // "TlsBackendSChannel"

}  // namespace vtnet::internal
