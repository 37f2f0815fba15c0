#include <atomic>

#include "vtnet/local_address.hpp"

namespace vtnet {
namespace {

// Socket operations read it once as they start; nothing orders it against other memory.
std::atomic<int> g_forcedLocalPort = 0;

}  // namespace

bool forceLocalPort(int port) {
    // A change of port is also where the connectivity subscribers are to hear the current state again
    // (internal::renotifyInternetConnectivity), once connectivity monitoring is part of the library.
    g_forcedLocalPort.store(port, std::memory_order_relaxed);
    return true;
}

int forcedLocalPort() { return g_forcedLocalPort.load(std::memory_order_relaxed); }

}  // namespace vtnet
