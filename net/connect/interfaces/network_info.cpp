// The public entry points of the interface listing and the change monitor, and the factory's operations
// behind them.
#include "net/connect/interfaces/interface_operation.hpp"
#include "net/connect/interfaces/monitor_operation.hpp"
#include "net/socket/delegate_error_operation.hpp"
#include "net/socket/factory.hpp"
#include "vtnet/interface.hpp"

namespace vtnet {

using auf::AsyncOperation;
using auf::AsyncTag;
using auf::IntrusivePtr;
using auf::ThreadPoolTransport;

void Factory::listNetworkInterfacesAsync(IntrusivePtr<AsyncOperation>& result,
                                         const IntrusivePtr<ThreadPoolTransport>& transport,
                                         const IntrusivePtr<INetworkInfoDelegate>& delegate, AsyncTag* tag) {
    result = internal::InterfaceOperation::create(transport, delegate, tag);
}

void Factory::listenNetworkConnectivityAsync(IntrusivePtr<AsyncOperation>& result,
                                             const IntrusivePtr<ThreadPoolTransport>& transport,
                                             const IntrusivePtr<INetworkInfoDelegate>& delegate,
                                             AsyncTag* tag) {
    result = internal::MonitorOperation::create(transport, delegate, tag);
}

void Factory::listenMobileConnectivityAsync(IntrusivePtr<AsyncOperation>& result,
                                            const IntrusivePtr<ThreadPoolTransport>& /*transport*/,
                                            const IntrusivePtr<IMobileConnectivityDelegate>& /*delegate*/,
                                            AsyncTag* /*tag*/) {
    result = nullptr;
}

void Factory::listMobileInterfacesAsync(IntrusivePtr<AsyncOperation>& result,
                                        const IntrusivePtr<ThreadPoolTransport>& /*transport*/,
                                        const IntrusivePtr<IMobileConnectivityDelegate>& /*delegate*/,
                                        AsyncTag* /*tag*/) {
    result = nullptr;
}

namespace {

template <typename Delegate>
using FactoryOperation = void (internal::IFactory::*)(IntrusivePtr<AsyncOperation>&,
                                                      const IntrusivePtr<ThreadPoolTransport>&,
                                                      const IntrusivePtr<Delegate>&, AsyncTag*);

// Without a factory, networking cannot start: the delegate hears `error`.
template <typename Delegate>
IntrusivePtr<AsyncOperation> startThroughFactory(FactoryOperation<Delegate> operation,
                                                 const IntrusivePtr<ThreadPoolTransport>& transport,
                                                 const IntrusivePtr<Delegate>& delegate, AsyncTag* tag) {
    const IntrusivePtr<Factory> factory = internal::getFactory();
    if (!factory) return internal::DelegateErrorOperation<Delegate>::create(transport, delegate, tag);
    IntrusivePtr<AsyncOperation> result;
    (static_cast<internal::IFactory&>(*factory).*operation)(result, transport, delegate, tag);
    return result;
}

}  // namespace

IntrusivePtr<AsyncOperation> listNetworkInterfacesAsync(const IntrusivePtr<ThreadPoolTransport>& transport,
                                                        const IntrusivePtr<INetworkInfoDelegate>& delegate,
                                                        AsyncTag* tag) {
    return startThroughFactory(&internal::IFactory::listNetworkInterfacesAsync, transport, delegate, tag);
}

IntrusivePtr<AsyncOperation> listenNetworkConnectivityAsync(
    const IntrusivePtr<ThreadPoolTransport>& transport, const IntrusivePtr<INetworkInfoDelegate>& delegate,
    AsyncTag* tag) {
    return startThroughFactory(&internal::IFactory::listenNetworkConnectivityAsync, transport, delegate, tag);
}

IntrusivePtr<AsyncOperation> listMobileInterfacesAsync(
    const IntrusivePtr<ThreadPoolTransport>& transport,
    const IntrusivePtr<IMobileConnectivityDelegate>& delegate, AsyncTag* tag) {
    return startThroughFactory(&internal::IFactory::listMobileInterfacesAsync, transport, delegate, tag);
}

IntrusivePtr<AsyncOperation> listenMobileConnectivityAsync(
    const IntrusivePtr<ThreadPoolTransport>& transport,
    const IntrusivePtr<IMobileConnectivityDelegate>& delegate, AsyncTag* tag) {
    return startThroughFactory(&internal::IFactory::listenMobileConnectivityAsync, transport, delegate, tag);
}

}  // namespace vtnet
