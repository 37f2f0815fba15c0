#include "net/socket/forced_local_port.hpp"

#include <atomic>

#include "net/socket/connectivity_notice.hpp"
#include "vtnet/local_address.hpp"
#include "vtnet/socket_options.hpp"

namespace vtnet {
namespace {

// Socket operations read it once as they start; nothing orders it against other memory.
std::atomic<int> g_forcedLocalPort = 0;

}  // namespace

bool forceLocalPort(int port) {
    // The connectivity subscribers hear the current state again, to reconnect from the new port.
    if (g_forcedLocalPort.exchange(port, std::memory_order_relaxed) != port) {
        internal::renotifyInternetConnectivity();
    }
    return true;
}

int forcedLocalPort() { return g_forcedLocalPort.load(std::memory_order_relaxed); }

void internal::shareForcedLocalPort(int port, SocketOptions& options) {
    if (const int forced = forcedLocalPort(); forced == 0 || forced != port) return;
    options.setReuseAddrEnabled(true);
    options.setReusePortEnabled(true);
}

}  // namespace vtnet
