// The process's internet connectivity manager and its subscriptions (vtnet/internet_connectivity.hpp).
#pragma once

#include <atomic>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/mutex.hpp"
#include "auf/object.hpp"
#include "auf/shared_ptr.hpp"
#include "net/socket/factory.hpp"
#include "vtnet/interface.hpp"
#include "vtnet/resolver.hpp"

namespace vtnet {

class InternetConnectivityManager;

namespace internal {

// How the manager lists the interfaces and watches them; a test gives results of its own. Set it only while
// no manager lives.
struct InterfaceSource {
    using Start = auf::IntrusivePtr<auf::AsyncOperation> (*)(
        const auf::IntrusivePtr<auf::ThreadPoolTransport>&, const auf::IntrusivePtr<INetworkInfoDelegate>&,
        auf::AsyncTag*);
    Start list = listNetworkInterfacesAsync;
    Start watch = listenNetworkConnectivityAsync;
};
extern InterfaceSource g_interfaceSource;

// One subscriber: it holds the manager until it ends, and only its caller ends it, by cancelling, unless the
// manager fails. Every delegate call runs on the subscriber's transport, and none follows the end.
class InternetConnectivitySubscription final : public auf::AsyncOperation {
public:
    InternetConnectivitySubscription(auf::IntrusivePtr<InternetConnectivityManager> manager,
                                     auf::IntrusivePtr<auf::ThreadPoolTransport> transport,
                                     auf::IntrusivePtr<INetworkInfoDelegate> delegate, auf::AsyncTag* tag);
    ~InternetConnectivitySubscription() override;

    // Registers with the manager. Any thread, once.
    void start() override;

    // On the manager's strand. Each posts the call to the subscriber's transport.
    void notify(const auf::IntrusivePtr<Interface>& ipv4, const auf::IntrusivePtr<Interface>& ipv6,
                const auf::SharedArray<auf::IntrusivePtr<Interface>>& interfaces);
    // Tells the delegate that the manager failed, and ends.
    void fail();

private:
    void onTerminalStateReached() override;

    const auf::IntrusivePtr<Factory> factory_;  // networking stays up while anyone subscribes
    auf::IntrusivePtr<InternetConnectivityManager> manager_;
    const auf::IntrusivePtr<auf::ThreadPoolTransport> subscriberTransport_;
    auf::IntrusivePtr<INetworkInfoDelegate> delegate_;
};

// What getNetworkInterfacesAsArray waits for: the first notification of a subscription of its own. It ends
// its subscription as it ends.
class InterfaceListWaiter final : public auf::AsyncOperation, public INetworkInfoDelegate {
public:
    explicit InterfaceListWaiter(const auf::IntrusivePtr<auf::ThreadPoolTransport>& strand);
    ~InterfaceListWaiter() override;

    // Subscribes. False when the subscription cannot be made.
    bool subscribe();
    // The list, once the waiter has completed with one.
    bool takeList(auf::SharedArray<auf::IntrusivePtr<Interface>>& result);

private:
    void internetConnectivityCore(const auf::IntrusivePtr<Interface>& ipv4,
                                  const auf::IntrusivePtr<Interface>& ipv6,
                                  const auf::SharedArray<auf::IntrusivePtr<Interface>>& interfaces,
                                  auf::AsyncTag* tag) override;
    void error(auf::AsyncTag* tag) override;
    void onTerminalStateReached() override;

    auf::IntrusivePtr<auf::AsyncOperation> subscription_;
    auf::SharedArray<auf::IntrusivePtr<Interface>> list_;
    bool received_ = false;
};

}  // namespace internal

// Keeps the interface list, chooses the IPv4 and the IPv6 internet interface, looks for NAT64 prefixes when
// only IPv6 carries the internet, and tells its subscribers. All its work runs on its own strand of the
// low-priority pool; only the list of all interfaces is also read elsewhere, under its mutex. Its listing
// and watch run while it has subscribers.
class InternetConnectivityManager final : public auf::Object,
                                          public INetworkInfoDelegate,
                                          public IResolverDelegate {
public:
    // The process's manager; made when `create` is set and there is none. Null only when it cannot be made.
    // Any thread.
    static auf::IntrusivePtr<InternetConnectivityManager> instance(bool create);

    InternetConnectivityManager(auf::IntrusivePtr<auf::ThreadPoolTransport> strand,
                                const internal::InterfaceSource& source);
    ~InternetConnectivityManager() override;

    const auf::IntrusivePtr<auf::ThreadPoolTransport>& strand() const { return strand_; }

    // Any thread; each posts its step to the strand.
    void add(const auf::IntrusivePtr<internal::InternetConnectivitySubscription>& subscription);
    void remove(const auf::IntrusivePtr<internal::InternetConnectivitySubscription>& subscription);
    void renotify();

    // True, with the list, once a listing has been processed. Any thread.
    bool cachedInterfaces(auf::SharedArray<auf::IntrusivePtr<Interface>>& result) const;

private:
    // Of the listing and the watch, on the strand.
    void interfaces(const std::vector<auf::IntrusivePtr<Interface>>& list, auf::AsyncTag* tag) override;
    void error(auf::AsyncTag* tag) override;
    void networkConnectivityChanged(auf::AsyncTag* tag) override;
    // Of the NAT64 discovery, on the strand.
    void nat64PrefixResolved(const auf::IntrusivePtr<IResolverOperation>& operation,
                             const auf::IntrusivePtr<Address>& prefix, int prefixLength,
                             auf::AsyncTag* tag) override;
    void resolutionCompleted(bool success, auf::AsyncTag* tag) override;

    // On the strand.
    void strandAdd(const auf::IntrusivePtr<internal::InternetConnectivitySubscription>& subscription);
    void strandRemove(const auf::IntrusivePtr<internal::InternetConnectivitySubscription>& subscription);
    void startListing();
    void startNat64Discovery();
    void notifyAll();
    void notify(internal::InternetConnectivitySubscription& subscription);
    auf::SharedArray<auf::IntrusivePtr<Interface>> allInterfaces() const;

    const internal::InterfaceSource source_;
    const auf::IntrusivePtr<Factory> factory_;  // null while the library starts or stops
    const auf::IntrusivePtr<auf::ThreadPoolTransport> strand_;
    auf::IntrusivePtr<auf::AsyncOperation> watch_;
    auf::IntrusivePtr<auf::AsyncOperation> listing_;
    auf::IntrusivePtr<auf::AsyncOperation> nat64Discovery_;
    auf::IntrusivePtr<Interface> ipv4Interface_;
    auf::IntrusivePtr<Interface> ipv6Interface_;
    mutable auf::CheckedMutex interfacesMutex_{"ICMInterfaceListMutex"};
    std::vector<auf::IntrusivePtr<Interface>> interfaces_;  // guarded by interfacesMutex_
    std::vector<auf::IntrusivePtr<InterfaceAddress>> nat64Prefixes_;
    std::vector<auf::IntrusivePtr<InterfaceAddress>> pendingNat64Prefixes_;
    std::vector<auf::IntrusivePtr<internal::InternetConnectivitySubscription>> subscriptions_;
    std::atomic<bool> processed_ = false;  // never cleared
};

}  // namespace vtnet
