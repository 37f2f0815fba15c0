// The pools of the process, their manager and the timer service.
#pragma once

#include "auf/thread_pool.hpp"

namespace auf {

class TimerHandler;

namespace internal {

// Steps of the library's start and stop. Everything else is made on first use.
void startThreadPools();
void quiesceThreadPools();
void stopThreadPools();

// An invalid priority is fatal.
const char* standardPoolName(ThreadPoolPriority priority);

TimerHandler& timerService();

}  // namespace internal
}  // namespace auf
