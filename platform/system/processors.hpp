// The platform's view of the processors, read at each start.
#pragma once

#include "qel/api.hpp"

namespace qel::internal {

// Fills g_sysInfo, g_CPUTopology and the per-processor table.
void readProcessorInformation();

// The topology line and one line for each processor.
void logProcessorDetails();

}  // namespace qel::internal
