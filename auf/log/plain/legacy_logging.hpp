// Logging's part in the library's start and stop.
#pragma once

#include "qel/api.hpp"

namespace auf::internal {

// Starts log delivery, enables the library's trace channel if the standard-output appender is preinstalled,
// and runs the host's log start hook.
void startLogging();

// Runs the host's log stop hook, disables the library's trace channel, stops log delivery and lets the hooks'
// formatter go; the next hook makes a new one.
void stopLogging();

void releaseSharedHookFormatter();

}  // namespace auf::internal
