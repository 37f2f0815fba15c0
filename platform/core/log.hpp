// The log component of the platform layer.
#pragma once

#include "auf/auf_log2.hpp"

namespace qel {

extern auf::LogComponent* g_qelLog;

}  // namespace qel
