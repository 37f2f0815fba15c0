// The library's own side of logical threads.
#pragma once

#include "auf/thread_ref.hpp"

namespace auf::internal {

// Between these two, ThreadRef::initial() is good. Failing to make it is fatal.
void startInitialThread(unsigned flags, unsigned realtimeSizeL2);
void stopInitialThread();

}  // namespace auf::internal
