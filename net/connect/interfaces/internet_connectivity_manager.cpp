/*
 * Turns listings of the network interfaces into one chosen IPv4 and one chosen IPv6 interface and
 * pushes them to subscribers. A subscription's start() posts it to the manager's strand; the first
 * one starts a listing and a watch, and a change seen by the watch starts a new listing. The
 * result reaches interfaces(), which picks the two interfaces and, if they differ from the kept
 * ones, notifies; the delegate call is then posted to the subscriber's own transport. On an
 * IPv6-only network the discovered NAT64 prefixes are added on the way out. The blocking
 * getNetworkInterfacesAsArray is built on the same subscription.
 */
#include "net/connect/interfaces/internet_connectivity_manager.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "auf/call.hpp"
#include "auf/object/weak_singleton.hpp"
#include "auf/strand.hpp"
#include "net/address/address_for_log.hpp"
#include "net/connect/interfaces/shared_list.hpp"
#include "net/socket/connect_shutdown.hpp"
#include "net/socket/connectivity_notice.hpp"
#include "net/socket/log.hpp"
#include "qel/pii.hpp"
#include "vtnet/internet_connectivity.hpp"

namespace vtnet {

using auf::AsyncTag;
using auf::IntrusivePtr;
using auf::ThreadPoolTransport;
using internal::InternetConnectivitySubscription;
using InterfaceList = auf::SharedArray<IntrusivePtr<Interface>>;
namespace flags = interface_flags;

namespace internal {

constinit auf::LogSubComponent g_connectivityLog(&g_vtnetLog, "InternetConnectivityManager");

// The manager copies this when it is constructed, so a new value reaches only a manager made
// afterwards.
InterfaceSource g_interfaceSource;

namespace {

auf::internal::WeakSingleton<InternetConnectivityManager> g_manager("InternetConnectivityManager");

// Compares by value and in order: the same two addresses listed the other way round count as
// different, and so do lists of different length.
bool sameAddresses(const Interface& left, const Interface& right) {
    const auto& mine = left.impl()->addresses();
    const auto& theirs = right.impl()->addresses();
    return std::ranges::equal(mine, theirs, [](const auto& a, const auto& b) {
        return a->prefixLength() == b->prefixLength() &&
               a->address()->presentationString() == b->address()->presentationString();
    });
}

// Whether an interface kept for a route and the one now chosen for it are the same as far as subscribers
// can tell.
bool sameInterface(const IntrusivePtr<Interface>& kept, const IntrusivePtr<Interface>& chosen) {
    // Two absent interfaces are the same; one absent and one present are not, so gaining or losing
    // a default route counts as a change.
    if (!kept || !chosen) return !kept && !chosen;
    const internal::InterfaceImpl& left = *kept->impl();
    const internal::InterfaceImpl& right = *chosen->impl();
    return left.name() == right.name() && left.type() == right.type() && left.flags() == right.flags() &&
           sameAddresses(*kept, *chosen);
}

void logInterfaces(const InternetConnectivityManager& manager,
                   const std::vector<IntrusivePtr<Interface>>& list) {
    for (const IntrusivePtr<Interface>& interface : list) {
        AUF_LOG_OBJECT(g_connectivityLog, &manager, auf::LL_Trace, "interface: %s (%I64x)",
                       qel::PiiOmittedString(interface->impl()->name().c_str()), interface->flags());
        for (const IntrusivePtr<InterfaceAddress>& address : interface->impl()->addresses()) {
            AUF_LOG_OBJECT(g_connectivityLog, &manager, auf::LL_Trace, "   %s/%d",
                           addressForLog(address->address()), static_cast<int>(address->prefixLength()));
        }
    }
}

// The name through the omission of personal data, or "none".
class NameForLog {
public:
    explicit NameForLog(const IntrusivePtr<Interface>& interface)
        : value_(interface ? qel_pii_OmitS(buffer_, sizeof buffer_, interface->impl()->name().c_str())
                           : "none") {}
    // value_ may point into this object's own buffer_, and a copy would keep pointing into the
    // buffer of the source.
    NameForLog(const NameForLog&) = delete;
    NameForLog& operator=(const NameForLog&) = delete;

    const char* c_str() const { return value_; }

private:
    char buffer_[8];
    const char* value_;
};

}  // namespace

// Drops only the singleton's entry. Subscriptions that hold the manager go on using it.
bool releaseInternetConnectivityManager() {
    g_manager.forget();
    return true;
}

void renotifyInternetConnectivity() {
    // Asks for an existing manager only: making one here would start work with nobody to tell.
    if (const IntrusivePtr<InternetConnectivityManager> manager =
            InternetConnectivityManager::instance(false)) {
        manager->renotify();
    }
}

InternetConnectivitySubscription::InternetConnectivitySubscription(
    IntrusivePtr<InternetConnectivityManager> manager, IntrusivePtr<ThreadPoolTransport> transport,
    IntrusivePtr<INetworkInfoDelegate> delegate, AsyncTag* tag)
    : AsyncOperation(tag, nullptr),
      factory_(getFactory()),
      manager_(std::move(manager)),
      subscriberTransport_(std::move(transport)),
      delegate_(std::move(delegate)) {}

InternetConnectivitySubscription::~InternetConnectivitySubscription() { destructOperationCore(); }

void InternetConnectivitySubscription::start() {
    startOperationCore();
    // Comes after startOperationCore(), because strandAdd turns away a subscription that is still
    // idle.
    manager_->add(IntrusivePtr(this));
}

void InternetConnectivitySubscription::notify(const IntrusivePtr<Interface>& ipv4,
                                              const IntrusivePtr<Interface>& ipv6,
                                              const InterfaceList& interfaces) {
    // The posted step owns a reference to the subscription and its own copies of the arguments, so
    // the manager can move on to other interfaces meanwhile. If the subscription has ended by the
    // time the step runs, the scope is false and the call is dropped; while the scope is held,
    // delegate_ is not reset.
    auf::post(subscriberTransport_, [self = IntrusivePtr(this), ipv4, ipv6, interfaces] {
        if (const ProgressScope progress{*self}) {
            self->delegate_->internetConnectivityCore(ipv4, ipv6, interfaces, self->tag());
        }
    });
}

void InternetConnectivitySubscription::fail() {
    auf::post(subscriberTransport_, [self = IntrusivePtr(this)] {
        const ProgressScope progress{*self};
        if (!progress) return;
        // The delegate is told before complete(), since the terminal step lets go of delegate_.
        self->delegate_->error(self->tag());
        self->complete();
    });
}

void InternetConnectivitySubscription::onTerminalStateReached() {
    // Breaks the cycle through the manager's list of subscriptions.
    manager_->remove(IntrusivePtr(this));
    // The removal just posted holds its own reference to the manager, so letting go of this one
    // cannot destroy the manager before that step has run.
    manager_.reset();
    delegate_.reset();
}

// Takes the manager's strand as its transport, so list_, received_ and subscription_ are written
// there while the caller waits on another thread.
InterfaceListWaiter::InterfaceListWaiter(const IntrusivePtr<ThreadPoolTransport>& strand)
    : AsyncOperation(nullptr, nullptr, strand) {}

InterfaceListWaiter::~InterfaceListWaiter() { destructOperationCore(); }

// The waiter is the delegate of the subscription that it keeps, a cycle that holds both alive
// until onTerminalStateReached breaks it.
bool InterfaceListWaiter::subscribe() {
    startOperationCore();
    // Kept by a step on the strand, where the notification and the callout that read it run: the
    // subscription's first notification is queued behind that step.
    auf::IntrusivePtr<auf::AsyncOperation> subscription =
        listenInternetConnectivityAsync(transport(), IntrusivePtr<INetworkInfoDelegate>(this), nullptr);
    // The operation has already been started, so it is brought to its end here as well.
    if (!subscription) {
        cancel();
        return false;
    }
    auf::post(transport(), [self = IntrusivePtr(this), subscription = std::move(subscription)]() mutable {
        self->subscription_ = std::move(subscription);
    });
    return true;
}

// Call it after wait() has returned. received_ tells a listing without interfaces, which is a
// success, from a wait that ended by error or cancel. The list is moved out, so take it once.
bool InterfaceListWaiter::takeList(InterfaceList& result) {
    if (!received_) return false;
    result = std::move(list_);
    return true;
}

void InterfaceListWaiter::internetConnectivityCore(const IntrusivePtr<Interface>& /*ipv4*/,
                                                   const IntrusivePtr<Interface>& /*ipv6*/,
                                                   const InterfaceList& interfaces, AsyncTag* /*tag*/) {
    // Only the first notification gets through: complete() ends the operation, and a later one
    // finds the scope false. The list and the flag are set before complete(), which is what lets
    // the waiting thread go on to read them.
    const ProgressScope progress{*this};
    if (!progress) return;
    list_ = interfaces;
    received_ = true;
    complete();
}

void InterfaceListWaiter::error(AsyncTag* /*tag*/) {
    // Completes with received_ still false, so the caller wakes at once and gets false instead of
    // sitting out its timeout.
    if (const ProgressScope progress{*this}) complete();
}

void InterfaceListWaiter::onTerminalStateReached() {
    // Also when the caller gave up waiting: nothing of the waiter outlives it.
    if (subscription_) subscription_->cancel();
    subscription_.reset();
}

}  // namespace internal

IntrusivePtr<InternetConnectivityManager> InternetConnectivityManager::instance(bool create) {
    if (!create) return internal::g_manager.find();
    return internal::g_manager.findOrCreate([]() -> IntrusivePtr<InternetConnectivityManager> {
        // The strand comes first because a manager cannot work without one; if it cannot be made,
        // the caller gets null.
        IntrusivePtr<ThreadPoolTransport> strand = auf::createStrand(auf::ThreadPoolPriority::kLow);
        if (!strand) return nullptr;
        return auf::makeIntrusive<InternetConnectivityManager>(std::move(strand),
                                                               internal::g_interfaceSource);
    });
}

InternetConnectivityManager::InternetConnectivityManager(IntrusivePtr<ThreadPoolTransport> strand,
                                                         const internal::InterfaceSource& source)
    : source_(source), factory_(internal::getFactory()), strand_(std::move(strand)) {}

InternetConnectivityManager::~InternetConnectivityManager() = default;

void InternetConnectivityManager::add(const IntrusivePtr<InternetConnectivitySubscription>& subscription) {
    auf::post(strand_, [self = IntrusivePtr(this), subscription] { self->strandAdd(subscription); });
}

void InternetConnectivityManager::remove(const IntrusivePtr<InternetConnectivitySubscription>& subscription) {
    // Posted even when the caller is already on the strand, so subscriptions_ does not change
    // under a loop that is walking it. The step's reference to the manager keeps it alive until
    // the removal is done.
    auf::post(strand_, [self = IntrusivePtr(this), subscription] { self->strandRemove(subscription); });
}

void InternetConnectivityManager::renotify() {
    auf::post(strand_, [self = IntrusivePtr(this)] {
        // Before the first listing there is no state to repeat, and (null, null, nothing) would be wrong.
        if (self->processed_.load(std::memory_order_relaxed)) self->notifyAll();
    });
}

bool InternetConnectivityManager::cachedInterfaces(InterfaceList& result) const {
    // The acquire pairs with the release in interfaces(), which stores the list before it sets the
    // flag. On false, result is left untouched.
    if (!processed_.load(std::memory_order_acquire)) return false;
    result = allInterfaces();
    return true;
}

InterfaceList InternetConnectivityManager::allInterfaces() const {
    // The result is built while the lock is held, so the strand cannot replace interfaces_ halfway
    // through the copy.
    const std::lock_guard lock(interfacesMutex_);
    return internal::toSharedList(interfaces_);
}

void InternetConnectivityManager::strandAdd(
    const IntrusivePtr<InternetConnectivitySubscription>& subscription) {
    // One cancelled before it got here has its removal queued behind.
    if (subscription->isTerminalOrIdle()) return;
    subscriptions_.push_back(subscription);
    // Going from none to one subscriber starts the work; going from one to two does not. If the
    // last one leaves and another joins while the manager still lives, the count is 1 again and
    // both operations start anew.
    if (subscriptions_.size() == 1) {
        startListing();
        watch_ = source_.watch(strand_, IntrusivePtr<INetworkInfoDelegate>(this), nullptr);
    }
    // A late subscriber gets the kept state now. Without this it might wait indefinitely, because
    // a listing that finds the same interfaces notifies nobody.
    if (processed_.load(std::memory_order_relaxed)) notify(*subscription);
}

void InternetConnectivityManager::strandRemove(
    const IntrusivePtr<InternetConnectivitySubscription>& subscription) {
    const auto found = std::ranges::find(subscriptions_, subscription);
    // A subscription that strandAdd turned away is not in the list, yet its removal still arrives.
    if (found == subscriptions_.end()) return;
    subscriptions_.erase(found);
    // processed_ and the chosen interfaces stay as they are, so someone who joins this manager
    // later first hears the last known state.
    if (!subscriptions_.empty()) return;
    // Each of these holds the manager as its delegate until it ends.
    for (IntrusivePtr<auf::AsyncOperation>* operation : {&listing_, &watch_, &nat64Discovery_}) {
        if (*operation) std::exchange(*operation, nullptr)->cancel();
    }
}

void InternetConnectivityManager::startListing() {
    // The listing under way may have been read before the latest change, so its result is no
    // longer wanted.
    if (listing_) listing_->cancel();
    listing_ = source_.list(strand_, IntrusivePtr<INetworkInfoDelegate>(this), nullptr);
}

void InternetConnectivityManager::networkConnectivityChanged(AsyncTag* /*tag*/) {
    AUF_LOG_OBJECT(internal::g_connectivityLog, this, auf::LL_Trace, "Network connectivity change");
    // The watch says that something changed, not what, so the whole list is read again. Without
    // subscribers the new listing would hold the manager with no removal left to cancel it.
    if (!subscriptions_.empty()) startListing();
}

void InternetConnectivityManager::interfaces(const std::vector<IntrusivePtr<Interface>>& list,
                                             AsyncTag* /*tag*/) {
    AUF_LOG_OBJECT(internal::g_connectivityLog, this, auf::LL_Trace, "INetworkInfoDelegate_interfaces");
    internal::logInterfaces(*this, list);
    {
        // Stored before the comparison below, so cachedInterfaces sees the new list even when the
        // chosen interfaces are the same and subscribers hear nothing.
        const std::lock_guard lock(interfacesMutex_);
        interfaces_ = list;
    }
    IntrusivePtr<Interface> ipv4;
    IntrusivePtr<Interface> ipv6;
    // An interface counts only if it is up and has a default route. The last match wins, and one
    // interface can serve both: if A is up with the IPv4 default route and B, after it, is up with
    // both, then B becomes ipv4 and ipv6.
    for (const IntrusivePtr<Interface>& interface : list) {
        const std::uint64_t bits = interface->flags();
        if ((bits & flags::kDefaultRoute) == 0 || (bits & flags::kUp) == 0) continue;
        if ((bits & flags::kIPv4DefaultRoute) != 0) ipv4 = interface;
        if ((bits & flags::kIPv6DefaultRoute) != 0) ipv6 = interface;
    }
    const bool processed = processed_.load(std::memory_order_relaxed);
    // The first listing has to pass even without any default route: both kept and both chosen
    // interfaces are then null and compare as the same, and subscribers would never learn that
    // there is no connectivity.
    if (processed && internal::sameInterface(ipv4Interface_, ipv4) &&
        internal::sameInterface(ipv6Interface_, ipv6)) {
        return;
    }
    // Discovery starts for any IPv6 interface, also beside an IPv4 one, where notify() makes no
    // use of the prefixes. Prefixes found earlier stay in use until the new discovery completes.
    if (ipv6) {
        startNat64Discovery();
    } else {
        nat64Prefixes_.clear();
    }
    ipv4Interface_ = std::move(ipv4);
    ipv6Interface_ = std::move(ipv6);
    processed_.store(true, std::memory_order_release);
    notifyAll();
}

void InternetConnectivityManager::error(AsyncTag* /*tag*/) {
    AUF_LOG_OBJECT(internal::g_connectivityLog, this, auf::LL_Trace, "INetworkInfoDelegate_error");
    // The next user makes a new manager. The error is the last call of each subscription, so that none stays
    // with this one, which goes once the last of them has left.
    internal::releaseInternetConnectivityManager();
    // fail() only posts, and the removal that follows is posted back to this strand, so the list
    // stays unchanged during the loop.
    for (const IntrusivePtr<InternetConnectivitySubscription>& subscription : subscriptions_) {
        subscription->fail();
    }
}

void InternetConnectivityManager::startNat64Discovery() {
    if (nat64Discovery_) std::exchange(nat64Discovery_, nullptr)->cancel();
    if (g_configNat64DiscoveryDisable != 0) return;
    // Results gather here and replace nat64Prefixes_ only on success, so a notification sent
    // during the discovery does not see half a set.
    pendingNat64Prefixes_.clear();
    nat64Discovery_ = resolveNat64PrefixAsync(strand_, IntrusivePtr<IResolverDelegate>(this), nullptr);
}

void InternetConnectivityManager::nat64PrefixResolved(const IntrusivePtr<IResolverOperation>& operation,
                                                      const IntrusivePtr<Address>& prefix, int prefixLength,
                                                      AsyncTag* /*tag*/) {
    AUF_LOG_OBJECT(internal::g_connectivityLog, this, auf::LL_Trace, "NAT64 prefix discovered: %s/%d",
                   internal::addressForLog(prefix), prefixLength);
    pendingNat64Prefixes_.push_back(
        auf::makeIntrusive<InterfaceAddress>(prefix, static_cast<unsigned>(prefixLength)));
    // Results come one at a time; this asks for the next, and resolutionCompleted closes the
    // series.
    operation->resolveNextResultAsync();
}

void InternetConnectivityManager::resolutionCompleted(bool success, AsyncTag* /*tag*/) {
    if (!success) {
        AUF_LOG_OBJECT(internal::g_connectivityLog, this, auf::LL_Trace, "NAT64 prefix discovery failed");
        return;
    }
    AUF_LOG_OBJECT(internal::g_connectivityLog, this, auf::LL_Trace, "NAT64 prefix discovery succeeded");
    if (pendingNat64Prefixes_ == nat64Prefixes_) return;
    nat64Prefixes_ = pendingNat64Prefixes_;
    // New prefixes alter what notify() sends only when IPv6 stands alone, so otherwise subscribers
    // are left in peace. The check on ipv6Interface_ also covers a discovery that finishes after
    // that interface has gone.
    if (!nat64Prefixes_.empty() && !ipv4Interface_ && ipv6Interface_) notifyAll();
}

void InternetConnectivityManager::notifyAll() {
    for (const IntrusivePtr<InternetConnectivitySubscription>& subscription : subscriptions_) {
        notify(*subscription);
    }
}

void InternetConnectivityManager::notify(InternetConnectivitySubscription& subscription) {
    // An ended subscription stays in the list until its removal has run on the strand.
    if (subscription.isTerminalOrIdle()) return;
    IntrusivePtr<Interface> ipv4 = ipv4Interface_;
    IntrusivePtr<Interface> ipv6 = ipv6Interface_;
    if (!nat64Prefixes_.empty() && !ipv4 && ipv6) {
        // IPv6 alone, through a translator: IPv4 destinations are reached over IPv6 as well.
        auto* const impl = ipv6->impl()->clone();
        // Works on a clone because the kept interface is shared with earlier notifications and is
        // what sameInterface compares the next listing with. Example: with no IPv4 interface, an
        // IPv6 one and the prefix 64:ff9b::/96, the subscriber gets one marked clone as both ipv4
        // and ipv6, while the full list still holds the unmarked interface.
        impl->markIPv4Default();
        for (const IntrusivePtr<InterfaceAddress>& prefix : nat64Prefixes_) impl->addPlatPrefix(prefix);
        ipv6 = auf::makeIntrusive<Interface>(auf::SharedPtr<internal::InterfaceImpl>(impl));
        ipv4 = ipv6;
    }
    AUF_LOG_OBJECT(internal::g_connectivityLog, this, auf::LL_Trace,
                   "Connectivity change detected: IPv4: %s, IPv6 : %s.", internal::NameForLog(ipv4),
                   internal::NameForLog(ipv6));
    subscription.notify(ipv4, ipv6, allInterfaces());
}

// Returns null, with nothing started, for a null transport or delegate or when there is no
// manager. Dropping the returned pointer does not end the subscription, since the manager's list
// holds it too; cancel it. The first notification may run before the caller has stored the
// pointer.
IntrusivePtr<auf::AsyncOperation> listenInternetConnectivityAsync(
    const IntrusivePtr<ThreadPoolTransport>& transport, const IntrusivePtr<INetworkInfoDelegate>& delegate,
    AsyncTag* tag) {
    if (!transport || !delegate) return nullptr;
    IntrusivePtr<InternetConnectivityManager> manager = InternetConnectivityManager::instance(true);
    if (!manager) return nullptr;
    auto subscription =
        auf::makeIntrusive<InternetConnectivitySubscription>(std::move(manager), transport, delegate, tag);
    subscription->start();
    return subscription;
}

// Blocks the calling thread. Do not call it on the manager's strand: the notification it waits for
// runs there.
bool getNetworkInterfacesAsArray(unsigned timeoutUs, InterfaceList& result) {
    const IntrusivePtr<InternetConnectivityManager> manager = InternetConnectivityManager::instance(true);
    if (!manager) return false;
    if (manager->cachedInterfaces(result)) return true;
    const auto waiter = auf::makeIntrusive<internal::InterfaceListWaiter>(manager->strand());
    if (!waiter->subscribe()) return false;
    // Left waiting for a listing that may never come, the waiter and its subscription would hold the
    // library's stop up.
    if (!waiter->wait(timeoutUs) && waiter->cancel()) return false;
    waiter->wait();
    return waiter->takeList(result);
}

}  // namespace vtnet
