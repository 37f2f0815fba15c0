// The log component of the runtime.
#pragma once

#include "auf/auf_log2.hpp"

namespace auf {

extern LogComponent* g_aufLog;

}  // namespace auf
