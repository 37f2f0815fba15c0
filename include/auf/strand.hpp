// Strands: the order of a single thread, without owning one. Any thread may call these while the library
// runs.
//
// A strand runs its messages one at a time, in posting order, wherever its parent runs things. Each sees all
// that the earlier ones did. Release strands before stopping the library, which waits 3 s for them.
#pragma once

#include "auf/thread_pool.hpp"

namespace auf {

// Null when the global pool is exhausted. The parent may be any transport, another strand included.
VANTREL_API IntrusivePtr<ThreadPoolTransport> createStrand(ThreadPoolPriority priority);
VANTREL_API IntrusivePtr<ThreadPoolTransport> createStrand2(ThreadPoolPriority priority, unsigned& strandId);
VANTREL_API IntrusivePtr<ThreadPoolTransport> createStrandWithTransport(
    const IntrusivePtr<ThreadPoolTransport>& parent);

// The id of the innermost strand that the calling thread is running, or 0.
VANTREL_API unsigned strandCurrentId();

// For code that serialises work by other means and wants it to count as a strand's.
VANTREL_API unsigned strandAllocId();
VANTREL_API void strandSetCurrentId(unsigned id);

// For stress tests: strands pause around the end of each run.
extern VANTREL_API bool g_strandDelayEnabled;

}  // namespace auf
