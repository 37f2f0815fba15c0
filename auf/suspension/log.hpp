// The log sub-component of application suspension, on the runtime's component.
#pragma once

#include "auf/lifecycle/log.hpp"

namespace auf::internal {

extern LogSubComponent g_suspensionLog;  // "SuspensionManager"

}  // namespace auf::internal
