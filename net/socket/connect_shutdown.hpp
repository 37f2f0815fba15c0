// The steps of the connect layer that networking's pre-shutdown hook takes, before the library waits for its
// objects, and those of its shutdown hook. Defined above the sockets, which name nothing else of that layer.
#pragma once

namespace vtnet::internal {

// Each releases its singleton; a later use makes a new one unless the library is stopping.
void destroySystemProxyManager();
void destroyProxyCache();
// Returns true.
bool releaseInternetConnectivityManager();

// Drops the process's IP Helper and WLAN wrappers; each goes with its last holder. Part of the shutdown.
void resetInterfaceApiWrappers();

// Stops the stream-TLS backend's session cache, when there is a backend.
void shutdownTlsBackend();
// Deletes the stream-TLS backend; the next TLS call makes a new one.
void destroyTlsBackend();

}  // namespace vtnet::internal
