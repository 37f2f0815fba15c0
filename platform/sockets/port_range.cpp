#include <cstdint>

#include "platform/core/log.hpp"
#include "platform/system/platform_random.hpp"
#include "qel/socket.hpp"

namespace qel {
namespace {

constexpr int kMaxPort = 65535;

// Uniform in [portMin, portMax]; portMin when the system has no random numbers, as the walk through the
// range then still tries every port.
int startPort(int portMin, int portMax) {
    const auto span = static_cast<unsigned>(static_cast<std::int64_t>(portMax) - portMin);
    const unsigned offset = internal::getRandomFromRange(0, span);
    if (offset == internal::kNoRandomValue) return portMin;
    return static_cast<int>(portMin + static_cast<std::int64_t>(offset));
}

SocketStatus bindToPort(Socket socket, SockAddr& address, int port) {
    sockAddrSetPort(address, port);
    return socketBind(socket, address);
}

}  // namespace

int socketBindPortRange(Socket socket, const SockAddr& address, int portMin, int portMax) {
    // The address holds 16 bits of port: anything else would bind to another port than the one returned,
    // and a bound -1 would read as a failure.
    if (portMin < 0 || portMax < 0 || portMin > kMaxPort || portMax > kMaxPort) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::socketBindPortRange(): error: port range %d-%d outside 0-%d\n", portMin, portMax,
                kMaxPort);
        return -kSocketFailure;
    }
    SockAddr candidate = address;
    if (portMin == portMax) {
        const SocketStatus status = bindToPort(socket, candidate, portMin);
        return status == kSocketSuccess ? portMin : -status;
    }
    if (portMin > portMax) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketBindPortRange(): error: portMin %d > portMax %d!\n",
                portMin, portMax);
        return -kSocketFailure;
    }
    const std::int64_t attempts = static_cast<std::int64_t>(portMax) - portMin + 1;
    int port = startPort(portMin, portMax);
    SocketStatus status = kSocketFailure;
    for (std::int64_t attempt = 1; attempt <= attempts; ++attempt) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::socketBindPortRange(): attempt #%d to bind to port range %d-%d\n",
                static_cast<int>(attempt), portMin, portMax);
        status = bindToPort(socket, candidate, port);
        if (status == kSocketSuccess) return port;
        port = port == portMax ? portMin : port + 1;
    }
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::socketBindPortRange(): error %d\n", status);
    return -status;
}

}  // namespace qel
