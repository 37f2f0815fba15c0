// The log sub-components of the reactors and of the descriptor operations that they serve.
#pragma once

#include "auf/auf_log2.hpp"

namespace vtnet::internal {

// Sub-components of "vtnet", each made on its first line that is not skipped.
extern auf::LogSubComponent g_reactorImpLog;                 // "ReactorImp"
extern auf::LogSubComponent g_reactorOperationLog;           // "ReactorOperation"
extern auf::LogSubComponent g_socketSetReactorOperationLog;  // "SocketSetReactorOperation"
extern auf::LogSubComponent g_waitOperationLog;              // "WaitOperation"

}  // namespace vtnet::internal
