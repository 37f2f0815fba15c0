// The local end of connections: which source address the system picks, and a port that every socket of the
// process may be made to use.
#pragma once

#include "auf/intrusive_ptr.hpp"
#include "qel/api.hpp"

namespace vtnet {

class Address;

// Sets the process's forced local port; 0 turns it off. From then on, TCP connects that would bind to port 0
// bind to this port instead, and every TCP listen, TCP connect and UDP bind to this port may share it with
// the others (reuse-address and reuse-port are switched on in its options). Sockets that exist already are
// not changed. Any thread may call it. Always true.
VANTREL_API bool forceLocalPort(int port);

// The forced local port, or 0 when there is none. Any thread may call it; a change becomes visible to socket
// operations that start afterwards.
VANTREL_API int forcedLocalPort();

// The local address, with port 0, that the system would use as the source of datagrams toward `destination`
// (which must not be null); null when it cannot be found. Nothing is sent. The calling thread blocks until
// the answer is known, so it must not be one that the networking's own transports or the completion thread
// need.
VANTREL_API auf::IntrusivePtr<Address> localAddressForDestination(
    const auf::IntrusivePtr<Address>& destination);

}  // namespace vtnet
