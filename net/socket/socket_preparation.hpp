// What the socket operations share in preparing a system socket.
#pragma once

#include "auf/intrusive_ptr.hpp"
#include "net/socket/socket_handle.hpp"
#include "qel/socket.hpp"
#include "vtnet/socket_options.hpp"

namespace vtnet::internal {

// A new non-blocking socket of `family` and `type` in an owning handle. Null when the system refuses the
// socket (the platform layer logs why) or memory runs out.
auf::IntrusivePtr<SocketHandle> createSocketHandle(qel::SocketAddressFamily family, qel::SocketType type);

// Sets the socket options of the set on the socket. False when the system refused one; the set then holds
// what the system reports instead, and the socket is still usable.
bool applyStreamOptions(const StreamSocketOptions& options, const SocketHandle& socket);

// For a connected stream socket whose options name a DSCP: asks for a quality-of-service flow and leaves the
// DSCP that was granted in the options, or 0 when the system refused the flow.
void requestQualityOfService(StreamSocketOptions& options, SocketHandle& socket);

}  // namespace vtnet::internal
