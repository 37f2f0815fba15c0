// The end of an object whose last reference has gone.
#pragma once

#include "auf/intrusive_ptr.hpp"

namespace auf::internal {

// Calls preDestroy, and then deletes it.
void destroy(const IReferenceCountable* object);

}  // namespace auf::internal
