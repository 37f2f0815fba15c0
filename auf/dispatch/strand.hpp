// The library's own side of strands.
#pragma once

#include "auf/strand.hpp"

namespace auf::internal {

int liveStrandCount();

// Whether the calling thread is running the strand with that id. The id 0 is no strand's.
inline bool isRunningStrand(unsigned id) { return id != 0 && id == strandCurrentId(); }

}  // namespace auf::internal
