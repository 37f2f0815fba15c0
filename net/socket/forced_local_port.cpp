#include <atomic>

#include "vtnet/local_address.hpp"

namespace vtnet {
namespace {

// Socket operations read it once as they start; nothing orders it against other memory.
std::atomic<int> g_forcedLocalPort = 0;

}  // namespace

bool forceLocalPort(int port) {
    if (g_forcedLocalPort.exchange(port, std::memory_order_relaxed) != port) {
        // A changed port is where the connectivity subscribers are to hear the current state again
        // (internal::renotifyInternetConnectivity), once connectivity monitoring is part of the library.
    }
    return true;
}

int forcedLocalPort() { return g_forcedLocalPort.load(std::memory_order_relaxed); }

}  // namespace vtnet
