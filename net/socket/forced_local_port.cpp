#include "net/socket/forced_local_port.hpp"

#include <atomic>

#include "vtnet/local_address.hpp"
#include "vtnet/socket_options.hpp"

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

void internal::shareForcedLocalPort(int port, SocketOptions& options) {
    if (const int forced = forcedLocalPort(); forced == 0 || forced != port) return;
    options.setReuseAddrEnabled(true);
    options.setReusePortEnabled(true);
}

}  // namespace vtnet
