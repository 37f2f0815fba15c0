// The registry of trace channels and hooks, which lives from the library's start to its stop.
#pragma once

#include "qel/api.hpp"

namespace auf::internal {

// After logging has started.
void createSystemTrace();
// Before logging stops. Records that are still reserved may be committed or abandoned afterwards.
void destroySystemTrace();

}  // namespace auf::internal
