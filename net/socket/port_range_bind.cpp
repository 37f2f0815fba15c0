/*
 * Binds a socket to a fixed port or within a port range, and reduces both cases to one result: an
 * address on success, null after a trace line on failure.
 */
#include "net/socket/port_range_bind.hpp"

#include "net/address/address_for_log.hpp"
#include "net/address/address_impl.hpp"
#include "qel/socket.hpp"

namespace vtnet::internal {

auf::IntrusivePtr<Address> bindToAddressOrRange(const SocketHandle& socket,
                                                const auf::IntrusivePtr<Address>& address,
                                                auf::LogSubComponent& log, const void* object) {
    const PortSpecification& ports = address->portSpecification();
    const qel::SockAddr& storage = addressImpl(*address).sockAddr();
    if (ports.isPortRange()) {
        const auto [low, high] = ports.portRange();
        // A negative return means that no port of the range could be bound.
        if (const int port = qel::socketBindPortRange(socket.socket(), storage, low, high); port >= 0) {
            // The caller's address still names the whole range, so the result is one with the
            // single bound port: 5002, say, out of 5000 to 5010.
            return address->withPort(port);
        }
        AUF_LOG_OBJECT(log, object, auf::LL_Trace,
                       "Failure binding socket for %s to port from range %d ... %d", addressForLog(address),
                       low, high);
        return nullptr;
    }
    // With a single port there is nothing to narrow, so the caller's own address object is
    // returned.
    if (qel::socketBind(socket.socket(), storage) == qel::kSocketSuccess) return address;
    AUF_LOG_OBJECT(log, object, auf::LL_Trace, "Failure binding socket for %s:%d", addressForLog(address),
                   address->port());
    return nullptr;
}

}  // namespace vtnet::internal
