// The component that the configuration module logs its own actions on. Its lines never set off a trigger.
#pragma once

#include "auf/auf_log2.hpp"

namespace auf::log_config::internal {

extern LogComponent* const g_logConfigLog;

}  // namespace auf::log_config::internal
