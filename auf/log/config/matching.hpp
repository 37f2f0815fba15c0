// Whether a line meets a trigger's condition. No system calls and no heap: this runs on the log thread.
#pragma once

#include "auf/log/config.hpp"

namespace auf::log_config::internal {

bool conditionMatches(const Condition& condition, unsigned key, const LogArgs& args);

}  // namespace auf::log_config::internal
