// Application suspension's step in library stop.
#pragma once

namespace auf::internal {

// The next suspend or listener after this gets a new manager. One that is still held lives on until its
// operations have ended.
void stopSuspensionManager();

}  // namespace auf::internal
