// What the layers above need to know of the platform's state.
#pragma once

#include "qel/platform.hpp"

namespace qel::internal {

// Why Winsock did not start, or 0.
int winsockStartupError();

// Whether the process is ending, and so has lost every thread but the caller.
bool isProcessExiting();

}  // namespace qel::internal
