// Binding a socket to a local address whose port may be a range.
#pragma once

#include "auf/auf_log2.hpp"
#include "auf/intrusive_ptr.hpp"
#include "net/socket/socket_handle.hpp"
#include "vtnet/address.hpp"

namespace vtnet::internal {

// Binds `socket` to `address`, or to the first free port of its range. Returns the address with the port
// that was bound, or null when no port could be bound; the failure is logged at level 10 through `log`,
// about `object`.
auf::IntrusivePtr<Address> bindToAddressOrRange(const SocketHandle& socket,
                                                const auf::IntrusivePtr<Address>& address,
                                                auf::LogSubComponent& log, const void* object);

}  // namespace vtnet::internal
