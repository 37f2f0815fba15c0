/*
 * Watches the system for address and route changes and reports them to a delegate on the
 * operation's transport. start() first registers callbacks for both address families; if that is
 * not possible it falls back to overlapped requests whose events a reactor waits for, and which
 * handle() arms again after each signal. Both ways meet in dispatchChange, which folds a burst of
 * changes into one delegate call. Error and cancel alike end in onTerminalStateReached, which
 * undoes whichever way was set up.
 */
#include "net/connect/interfaces/monitor_operation.hpp"

#include <utility>

#include "auf/call.hpp"
#include "net/connect/interfaces/log.hpp"
#include "net/socket/factory.hpp"

namespace vtnet {

// When set, initialize_v6 gives up at once and the overlapped requests are used even where the
// callbacks are available.
bool g_configUseXpMonitor = false;

namespace internal {

using auf::IntrusivePtr;

// The fallback path makes its calls through this table, the cancels of the teardown included, so a
// replacement has to fill in all three.
ChangeNotifyApi g_changeNotifyApi = {::NotifyAddrChange, ::NotifyRouteChange, ::CancelIPChangeNotify};

IntrusivePtr<auf::AsyncOperation> MonitorOperation::create(
    const IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const IntrusivePtr<INetworkInfoDelegate>& delegate, auf::AsyncTag* tag) {
    auto operation = auf::makeIntrusive<MonitorOperation>(transport, delegate, tag);
    operation->start();
    return operation;
}

MonitorOperation::MonitorOperation(const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                   IntrusivePtr<INetworkInfoDelegate> delegate, auf::AsyncTag* tag)
    : AsyncOperation(tag, nullptr, transport), delegate_(std::move(delegate)) {}

// The reactor keeps its delegate, this operation, until it has removed the handles from its wait, so only
// now may the events go.
MonitorOperation::~MonitorOperation() {
    destructOperationCore();
    if (addressOverlapped_.hEvent) WSACloseEvent(addressOverlapped_.hEvent);
    if (routeOverlapped_.hEvent) WSACloseEvent(routeOverlapped_.hEvent);
}

void MonitorOperation::start() {
    AUF_LOG_OBJECT(g_monitorOperationLog, this, auf::LL_Trace, "MonitorOperation::start");
    startOperationCore();
    // A cancel meanwhile ends the watch only once it is armed, so that the teardown finds what it undoes.
    const ProgressScope progress{*this};
    if (!progress) return;
    if (!initialize_v6()) {
        // Set before the setup is tried, so that a setup that fails halfway is still undone by
        // cleanup_v4only.
        beforeWindows6Path_ = true;
        if (!initialize_v4only() || !relisten_v4()) return dispatchError();
    }
    AUF_LOG_OBJECT(g_monitorOperationLog, this, auf::LL_Trace, "MonitorOperation::start COMPLETE");
}

// Registers both callbacks or neither; on false nothing is left behind and the fallback can use
// the same two notification handles.
bool MonitorOperation::initialize_v6() {
    AUF_LOG_OBJECT(g_monitorOperationLog, this, auf::LL_Trace, "MonitorOperation::initialize_v6");
    if (g_configUseXpMonitor) return false;
    auf::SharedPtr<priv::IpHelpWrapper> ipHelp = priv::IpHelpWrapper::instance();
    if (!ipHelp || !ipHelp->usable) return false;
    const priv::IpHelpApi& api = ipHelp->api;
    // AF_UNSPEC covers IPv4 and IPv6, and FALSE asks for no initial callback. The context is a
    // bare pointer that holds no reference.
    if (api.notifyUnicastIpAddressChange(AF_UNSPEC, addressChanged, this, FALSE, &addressNotification_) !=
        NO_ERROR) {
        addressNotification_ = nullptr;
        return false;
    }
    if (api.notifyRouteChange2(AF_UNSPEC, routeChanged, this, FALSE, &routeNotification_) != NO_ERROR) {
        // Undone here because cleanup_v6 does nothing while ipHelp_ is null.
        api.cancelMibChangeNotify2(std::exchange(addressNotification_, nullptr));
        routeNotification_ = nullptr;
        return false;
    }
    // Kept only once both registrations stand: a set ipHelp_ tells cleanup_v6 that there is
    // something to cancel.
    ipHelp_ = std::move(ipHelp);
    return true;
}

// May return false with part of the setup done. The teardown checks each slot by itself, and the
// destructor closes the events that were made.
bool MonitorOperation::initialize_v4only() {
    AUF_LOG_OBJECT(g_monitorOperationLog, this, auf::LL_Trace, "MonitorOperation::initialize_v4only");
    reactor_ = apal::getWindowsReactor();
    addressOverlapped_.hEvent = WSACreateEvent();
    routeOverlapped_.hEvent = WSACreateEvent();
    if (!reactor_ || !addressOverlapped_.hEvent || !routeOverlapped_.hEvent) return false;
    const IntrusivePtr<apal::IWindowsReactorDelegate> self(this);
    addressSlot_ = reactor_->registerHandle(self, addressOverlapped_.hEvent);
    if (!addressSlot_) {
        AUF_LOG_OBJECT(g_monitorOperationLog, this, auf::LL_Debug4,
                       "MonitorOperation::initialize_v4only: failed to register address handle with reactor");
        return false;
    }
    routeSlot_ = reactor_->registerHandle(self, routeOverlapped_.hEvent);
    if (!routeSlot_) {
        AUF_LOG_OBJECT(g_monitorOperationLog, this, auf::LL_Debug4,
                       "MonitorOperation::initialize_v4only: failed to register route handle with reactor");
        return false;
    }
    return true;
}

bool MonitorOperation::relisten_v4() {
    AUF_LOG_OBJECT(g_monitorOperationLog, this, auf::LL_Trace, "MonitorOperation::relisten_v4");
    const ChangeNotifyApi& api = g_changeNotifyApi;
    // A request reports a single change and is then spent, so both are cancelled and armed afresh,
    // whichever one fired. The events are reset before arming; a reset afterwards could wipe out
    // the signal of a change that had just come in.
    api.cancelIPChangeNotify(&addressOverlapped_);
    api.cancelIPChangeNotify(&routeOverlapped_);
    WSAResetEvent(addressOverlapped_.hEvent);
    WSAResetEvent(routeOverlapped_.hEvent);
    const DWORD error = api.notifyAddrChange(&addressNotification_, &addressOverlapped_);
    // ERROR_IO_PENDING is the normal answer: the request is waiting for a change.
    if (error != NO_ERROR && error != ERROR_IO_PENDING) {
        AUF_LOG_OBJECT(g_monitorOperationLog, this, auf::LL_Debug4,
                       "MonitorOperation::relisten_v4: failed with err = %d", static_cast<int>(error));
        return false;
    }
    const DWORD routeError = api.notifyRouteChange(&routeNotification_, &routeOverlapped_);
    return routeError == NO_ERROR || routeError == ERROR_IO_PENDING;
}

void MonitorOperation::handle() {
    const ProgressScope progress{*this};
    if (!progress) return;
    AUF_LOG_OBJECT(g_monitorOperationLog, this, auf::LL_Trace,
                   "MonitorOperation::IWindowsReactorDelegate_handle");
    // Armed again before the delegate hears of the change, so that a change while it reads the new
    // state raises another signal.
    if (relisten_v4()) {
        dispatchChange();
    } else {
        dispatchError();
    }
}

void CALLBACK MonitorOperation::addressChanged(void* context, MIB_UNICASTIPADDRESS_ROW* /*row*/,
                                               MIB_NOTIFICATION_TYPE type) {
    changed(context, type);
}

void CALLBACK MonitorOperation::routeChanged(void* context, MIB_IPFORWARD_ROW2* /*row*/,
                                             MIB_NOTIFICATION_TYPE type) {
    changed(context, type);
}

// On a thread of the system's. The registration ends, in the teardown, before the operation can go.
void MonitorOperation::changed(void* context, MIB_NOTIFICATION_TYPE type) {
    // Only rows added or removed count; a change to the parameters of an existing row is ignored.
    if (!context || (type != MibAddInstance && type != MibDeleteInstance)) return;
    static_cast<MonitorOperation*>(context)->dispatchChange();
}

void MonitorOperation::dispatchChange() {
    AUF_LOG_OBJECT(g_monitorOperationLog, this, auf::LL_Trace, "MonitorOperation::dispatchChange");
    std::uint32_t idle = 0;
    // Only the caller that turns 0 into 1 posts. If five changes arrive before the transport runs
    // the step, the first posts it, the other four find 1 and return, and the delegate is called
    // once.
    if (!pending_.compare_exchange_strong(idle, 1)) return;
    auf::post(transport(), [self = IntrusivePtr(this)] { self->strandDispatchChange(); });
}

void MonitorOperation::strandDispatchChange() {
    const ProgressScope progress{*this};
    if (!progress) return;
    AUF_LOG_OBJECT(g_monitorOperationLog, this, auf::LL_Trace, "MonitorOperation::strandDispatchChange");
    // Cleared first, so that a change during the delegate's call posts the next one.
    std::uint32_t value = pending_.load();
    // The weak exchange may fail without cause; it then reloads value, and the loop tries again.
    while (!pending_.compare_exchange_weak(value, 0)) {
    }
    delegate_->networkConnectivityChanged(tag());
}

void MonitorOperation::dispatchError() {
    AUF_LOG_OBJECT(g_monitorOperationLog, this, auf::LL_Trace, "MonitorOperation::dispatchError");
    // Set before complete(), because the terminal step reads it to decide whether the delegate is
    // told of an error.
    result_ = Result::kError;
    complete();
}

void MonitorOperation::onTerminalStateReached() {
    AUF_LOG_OBJECT(g_monitorOperationLog, this, auf::LL_Trace, "MonitorOperation::onTerminalReached");
    // Moved out so that the operation no longer holds its delegate, which may itself be holding
    // the operation.
    const IntrusivePtr<INetworkInfoDelegate> delegate = std::move(delegate_);
    // A cancelled watch ends silently; only a failure is reported.
    if (status() == Status::kCompleted && result_ == Result::kError && delegate) delegate->error(tag());
    if (beforeWindows6Path_) {
        cleanup_v4only();
    } else {
        cleanup_v6();
    }
    // Comes last, since cleanup_v4only still needs the reactor to take the handles back.
    reactor_.reset();
}

// Waits for callbacks that are running; none comes after it.
void MonitorOperation::cleanup_v6() {
    if (!ipHelp_) return;
    if (addressNotification_)
        ipHelp_->api.cancelMibChangeNotify2(std::exchange(addressNotification_, nullptr));
    if (routeNotification_) ipHelp_->api.cancelMibChangeNotify2(std::exchange(routeNotification_, nullptr));
    ipHelp_.reset();
}

void MonitorOperation::cleanup_v4only() {
    // The handles leave the reactor before the requests are cancelled, so an event signalled by
    // the cancel is no longer waited for. Either slot may be null after a setup that stopped
    // early.
    if (reactor_) {
        if (addressSlot_) reactor_->unregisterHandle(std::exchange(addressSlot_, nullptr));
        if (routeSlot_) reactor_->unregisterHandle(std::exchange(routeSlot_, nullptr));
    }
    g_changeNotifyApi.cancelIPChangeNotify(&addressOverlapped_);
    g_changeNotifyApi.cancelIPChangeNotify(&routeOverlapped_);
}

}  // namespace internal
}  // namespace vtnet
