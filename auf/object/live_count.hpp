// One count of all objects and posted calls, so that stopping can wait for them.
#pragma once

#include "auf/object.hpp"

namespace auf::internal {

void incrementObjectCount(const Object* object);
void objectCountDecrement(const Object* object);

// Waits up to g_configMaxObjectWaitUs for the count to reach 0, and logs how that went.
void awaitAllObjects();

}  // namespace auf::internal
