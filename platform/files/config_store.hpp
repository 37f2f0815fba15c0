// The configuration store's part in starting the library; stopping it is configStop().
#pragma once

#include "qel/api.hpp"

namespace qel::internal {

// Loads the store, if it has a file.
void startConfigStore();

}  // namespace qel::internal
