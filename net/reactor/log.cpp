#include "net/reactor/log.hpp"

#include "net/socket/log.hpp"

namespace vtnet::internal {

constinit auf::LogSubComponent g_reactorImpLog(&g_vtnetLog, "ReactorImp");
constinit auf::LogSubComponent g_reactorOperationLog(&g_vtnetLog, "ReactorOperation");
constinit auf::LogSubComponent g_socketSetReactorOperationLog(&g_vtnetLog, "SocketSetReactorOperation");
constinit auf::LogSubComponent g_waitOperationLog(&g_vtnetLog, "WaitOperation");

}  // namespace vtnet::internal
