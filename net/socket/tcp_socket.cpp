/*
 * Creates stream sockets wrapped in a counted handle, and applies a set of stream options to such
 * a handle.
 */
#include "net/socket/tcp_socket.hpp"

#include "net/socket/socket_options_impl.hpp"

namespace vtnet::internal {

auf::IntrusivePtr<SocketHandle> createStreamSocketHandle(qel::SocketAddressFamily family) {
    qel::Socket socket = qel::socketCreate(family, qel::kSocketStream, true);
    if (socket == qel::kInvalidSocket) return nullptr;
    auf::IntrusivePtr<SocketHandle> handle = SocketHandle::create(socket, true);
    // Without a handle nothing else owns the new socket, so it is closed here.
    if (!handle) qel::socketClose(socket);
    return handle;
}

bool applyStreamOptions(const StreamSocketOptions& options, const SocketHandle& socket) {
    const SOCKET system = socket.socket();
    return options.impl()->applyToStreamSocket(&system);
}

}  // namespace vtnet::internal
