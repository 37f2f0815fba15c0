// The steps of the connect layer that networking's pre-shutdown hook takes, before the library waits for its
// objects. Defined above the sockets, which name nothing else of that layer.
#pragma once

namespace vtnet::internal {

// Each releases its singleton; a later use makes a new one unless the library is stopping.
void destroySystemProxyManager();
void destroyProxyCache();

}  // namespace vtnet::internal
