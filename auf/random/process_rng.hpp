// The generator behind auf::randomUInt64, which lives from the library's start to its stop.
#pragma once

#include "qel/api.hpp"

namespace auf::internal {

// It stays, and gives 0, where the system's generator does not open.
void startProcessRng();
void stopProcessRng();

}  // namespace auf::internal
