// The tunables that the configuration store may override at start.
#pragma once

#include "qel/api.hpp"

namespace auf::internal {

// Overrides each tunable whose name is a key in the configuration store, and logs the new value.
void applySetupKeys();

}  // namespace auf::internal
