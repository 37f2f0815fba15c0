/*
 * Defines two log channels under g_vtnetLog, constant-initialised, so static constructors
 * elsewhere can log.
 */
#include "net/connect/interfaces/log.hpp"

namespace vtnet::internal {

constinit auf::LogSubComponent g_interfaceOperationLog(&g_vtnetLog, "InterfaceOperation");
constinit auf::LogSubComponent g_monitorOperationLog(&g_vtnetLog, "MonitorOperation");

}  // namespace vtnet::internal
