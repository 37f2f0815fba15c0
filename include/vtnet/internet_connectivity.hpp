// Which interfaces carry the internet: the process's internet connectivity manager, as hosts reach it.
//
//     class Route final : public vtnet::INetworkInfoDelegate, public auf::Object {
//         void internetConnectivity(const auf::IntrusivePtr<vtnet::Interface>& ipv4,
//                                   const auf::IntrusivePtr<vtnet::Interface>& ipv6,
//                                   const std::vector<auf::IntrusivePtr<vtnet::Interface>>& all,
//                                   auf::AsyncTag*) override { use(ipv4, ipv6); }
//     };
//     auto subscription = vtnet::listenInternetConnectivityAsync(transport, route, nullptr);
//     ...
//     subscription->cancel();  // The only way it ends.
//
// The manager (vtnet::InternetConnectivityManager, inside the library) is made on first use and shared by
// every subscriber. While anyone subscribes it lists the interfaces, watches for changes and lists them again
// after each one. An interface that is up and carries the IPv4 default route is the IPv4 internet interface,
// the same for IPv6; where several do, the last in the list counts. When only IPv6 carries the internet, the
// manager looks for NAT64 prefixes (vtnet::resolveNat64PrefixAsync), and once it has found some it reports a
// copy of the IPv6 interface as both, marked as carrying the IPv4 default route too and holding the prefixes
// in platPrefixes. Any thread may call these.
#pragma once

#include "qel/api.hpp"
#include "vtnet/interface.hpp"  // also declares the runtime's types used here

namespace vtnet {

// Subscribes `delegate` to the internet interfaces. It gets `internetConnectivityCore` (IPv4 interface, IPv6
// interface, either possibly null, and all interfaces) on `transport` for the current state, at once when it
// is known, and again whenever one of the two interfaces changes; a change of any other interface alone
// sends nothing. `error` comes, as the last call, when the manager's listing or watch fails; a new
// subscription then starts afresh. Returns the subscription, already started; it runs until it is cancelled.
// Null when the manager cannot be made.
VANTREL_API auf::IntrusivePtr<auf::AsyncOperation> listenInternetConnectivityAsync(
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const auf::IntrusivePtr<INetworkInfoDelegate>& delegate, auf::AsyncTag* tag);

// All interfaces, as the manager last listed them. Before its first listing this blocks the caller until the
// listing arrives, at most `timeoutUs`; false when it does not come in time, or the listing fails. Once a
// listing has arrived it answers at once, from the cache, until the library stops.
VANTREL_API bool getNetworkInterfacesAsArray(unsigned timeoutUs,
                                             auf::SharedArray<auf::IntrusivePtr<Interface>>& result);

}  // namespace vtnet
