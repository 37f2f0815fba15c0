// Work that the soak schedules on the library without a socket: timers, and asynchronous operations of its
// own that hop between the pool and a strand before they complete.
#pragma once

#include "auf/intrusive_ptr.hpp"
#include "soak/task.hpp"

namespace soak {

// A one-shot timer when `periodUs` is 0, else a periodic one that runs until it is aborted.
auf::IntrusivePtr<Task> startTimer(unsigned delayUs, unsigned periodUs);

// Completes after `hops` posts, unless it is aborted first.
auf::IntrusivePtr<Task> startOperation(unsigned hops);

}  // namespace soak
