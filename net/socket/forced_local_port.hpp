// What the socket operations do with the forced local port (vtnet/local_address.hpp).
#pragma once

#include "qel/api.hpp"

namespace vtnet {
class SocketOptions;
}  // namespace vtnet

namespace vtnet::internal {

// Switches reuse-address and reuse-port on in the caller's options when `port` is the forced local port, so
// that every socket of the process bound to it may share it. TCP connect, TCP listen and UDP bind call it
// with the local port they are about to bind, before the socket is made.
void shareForcedLocalPort(int port, SocketOptions& options);

}  // namespace vtnet::internal
