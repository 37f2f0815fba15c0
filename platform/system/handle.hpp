// Ownership of kernel objects.
#pragma once

#include <windows.h>

#include "platform/core/owned.hpp"

namespace qel::internal {

inline void closeHandle(HANDLE handle) { CloseHandle(handle); }

// Null when there is none; never INVALID_HANDLE_VALUE.
using OwnedHandle = Owned<void, closeHandle>;

}  // namespace qel::internal
