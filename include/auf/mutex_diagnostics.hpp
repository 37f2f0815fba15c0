// Switches and entry points of the diagnostics that watch checked mutexes (auf/mutex.hpp).
//
// Set the switches before the library starts; the diagnostics start and stop with it.
#pragma once

#include "qel/api.hpp"

namespace auf {

// Runs the deadlock monitor, and with it any other mutex diagnostic.
extern VANTREL_API bool g_configMutexDeadlockMonitorEnabled;

// The lock orderer records the order in which each thread takes checked mutexes, and logs a lock-order
// inversion as soon as one thread takes two mutexes in the order opposite to one seen on another thread
// (directly, or through a chain of other mutexes), long before the two could deadlock. It runs when it and
// the deadlock monitor are both enabled. Clearing the switch while it runs makes it ignore the locks and
// unlocks that follow.
extern VANTREL_API bool g_configMutexOrdererEnabled;

// Ends the process (qel::abort) after the report of a potential inversion.
extern VANTREL_API bool g_configMutexOrdererAbortOnPotential;

namespace internal {

template <typename T>
class UserCountedPtr;
class IMutexOrderObserver;

// The running lock orderer, null while it does not run. The checked mutexes use it through its user count;
// the library's stop withdraws it and waits until nobody uses it.
extern VANTREL_API UserCountedPtr<IMutexOrderObserver>& g_mutexOrderer;

}  // namespace internal
}  // namespace auf
