// The pool that the library itself allocates from.
#pragma once

#include "auf/lockfree/pool_impl.hpp"

namespace auf::internal {

[[nodiscard]] bool startGlobalPool();
void stopGlobalPool();

// For whatever may outlive the library's stop. Null while it is stopped.
IntrusivePtr<LockfreeStackPoolImpl> shareGlobalPool();

}  // namespace auf::internal
