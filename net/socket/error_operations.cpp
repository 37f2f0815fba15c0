#include "net/socket/delegate_error_operation.hpp"
#include "net/socket/factory.hpp"
#include "vtnet/datagram_socket.hpp"
#include "vtnet/stream_socket.hpp"

namespace vtnet::internal {

auf::IntrusivePtr<auf::AsyncOperation> createStreamErrorOperation(
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IStreamSocketDelegate>& delegate, auf::AsyncTag* tag, int code) {
    return DelegateErrorOperation<IStreamSocketDelegate, int>::create(transport, delegate, tag, code);
}

auf::IntrusivePtr<auf::AsyncOperation> createDatagramErrorOperation(
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<IDatagramSocketDelegate>& delegate, auf::AsyncTag* tag, int code) {
    return DelegateErrorOperation<IDatagramSocketDelegate, int>::create(transport, delegate, tag, code);
}

}  // namespace vtnet::internal
