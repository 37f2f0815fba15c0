#include "net/socket/socket_preparation.hpp"

#include "net/socket/socket_options_impl.hpp"

namespace vtnet::internal {

auf::IntrusivePtr<SocketHandle> createSocketHandle(qel::SocketAddressFamily family, qel::SocketType type) {
    qel::Socket socket = qel::socketCreate(family, type, true);
    if (socket == qel::kInvalidSocket) return nullptr;
    auf::IntrusivePtr<SocketHandle> handle = SocketHandle::create(socket, true);
    if (!handle) qel::socketClose(socket);
    return handle;
}

bool applyStreamOptions(const StreamSocketOptions& options, const SocketHandle& socket) {
    const SOCKET system = socket.socket();
    return options.impl()->applyToStreamSocket(&system);
}

void requestQualityOfService(StreamSocketOptions& options, SocketHandle& socket) {
    if (unsigned dscp = options.qualityOfServiceDSCP(); dscp != 0) {
        options.setQualityOfServiceDSCP(socket.setQualityOfService(nullptr, dscp) ? dscp : 0);
    }
}

}  // namespace vtnet::internal
