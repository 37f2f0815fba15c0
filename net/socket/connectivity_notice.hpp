// What the sockets tell the internet connectivity manager, which lives above them
// (net/connect/interfaces/internet_connectivity_manager.hpp).
#pragma once

namespace vtnet::internal {

// Has the connectivity subscribers told the current state again, when there is a manager; makes none. Any
// thread.
void renotifyInternetConnectivity();

}  // namespace vtnet::internal
