// What the native build's tests may ask of its stand-ins for the platform.
#pragma once

namespace tsan {

// How many times the calling thread has rung a system event through qel::eventPost.
int eventPostCount();

}  // namespace tsan
