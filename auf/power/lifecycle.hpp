// The power event listener's steps in library start and stop.
#pragma once

namespace auf::internal {

// Makes the lock "PowerEventListener", under which listening begins.
void startPowerEventListener();

// The next listen call after this makes a new listener. Operations that the host still holds keep theirs,
// and with it the lock, until they have ended.
void stopPowerEventListener();

}  // namespace auf::internal
