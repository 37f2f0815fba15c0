#include "net/socket/socket_handle.hpp"

#include <new>

#include "qel/socket.hpp"

namespace vtnet::internal {

auf::IntrusivePtr<SocketHandle> SocketHandle::create(SOCKET socket, bool owning) {
    return auf::IntrusivePtr<SocketHandle>::adopt(new (std::nothrow) SocketHandle(socket, owning));
}

SocketHandle::SocketHandle(SOCKET socket, bool owning) : socket_(socket), owning_(owning) {}

SocketHandle::~SocketHandle() {
    if (qosFlow_) qel::priv::clearWindowsQwaveQOSSocketProperty(qosFlow_);
    if (owning_ && socket_ != INVALID_SOCKET) {
        // Closing alone would leave a blocked send pending for good, and the memory of every pending call in
        // use until then. Cancelled, they complete through the port at once.
        CancelIoEx(reinterpret_cast<HANDLE>(socket_), nullptr);
        qel::socketClose(socket_);
    }
}

bool SocketHandle::setQualityOfService(const qel::SockAddr* destination, unsigned& dscp) {
    if (qosFlow_) return false;
    qosFlow_ = qel::priv::setWindowsQwaveQOSSocketProperty(socket_, destination, dscp);
    return qosFlow_ != nullptr;
}

}  // namespace vtnet::internal
