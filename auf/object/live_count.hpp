// One count of all live objects and posted calls, so that the library's stop can wait for them and name what
// was leaked.
#pragma once

#include "auf/object.hpp"

namespace auf::internal {

void incrementObjectCount(const Object* object);
void objectCountDecrement(const Object* object);

// The library's start and stop, in this order. Tracking takes g_logObjectIds and g_logObjectLeaks at start,
// and starts; stopping waits, with the leak report, and then stops tracking. Starts nest: only the wait of
// the outermost logs and waits. A start that fails afterwards is undone with abandonObjectTracking.
void takeObjectTrackingSwitches();
void startObjectTracking();
void awaitAllObjects();
void stopObjectTracking();
void abandonObjectTracking();

}  // namespace auf::internal
