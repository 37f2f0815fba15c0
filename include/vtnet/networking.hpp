// What networking found out about the machine when it started.
#pragma once

#include "qel/api.hpp"

namespace vtnet {

// Whether sockets are dual-stack: the system supports IPv6 and an IPv6 socket could be made when networking
// last started. False before its first use. Any thread may call it.
VANTREL_API int isSystemIPv6Capable();

}  // namespace vtnet
