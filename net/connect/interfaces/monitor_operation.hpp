// The watch for changes of the system's unicast addresses and routes: the IP Helper's notifications where
// the system has them, else the older overlapped notifications, whose events the window-message reactor
// waits on. Bursts of notifications become one delegate call.
#pragma once

#include <winsock2.h>

#include <ws2tcpip.h>

// The IP Helper's headers need the types of those above.

#include <iphlpapi.h>
#include <netioapi.h>

#include <atomic>
#include <cstdint>

#include "apal/windows_reactor.hpp"
#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/shared_ptr.hpp"
#include "auf/transport.hpp"
#include "net/connect/interfaces/api_wrappers.hpp"
#include "vtnet/interface.hpp"

namespace vtnet::internal {

// The older notifications, which every IP Helper has. A test may put functions of its own here.
struct ChangeNotifyApi {
    decltype(&::NotifyAddrChange) notifyAddrChange;
    decltype(&::NotifyRouteChange) notifyRouteChange;
    decltype(&::CancelIPChangeNotify) cancelIPChangeNotify;
};
extern ChangeNotifyApi g_changeNotifyApi;

// Runs from its start until it is cancelled, or fails to arm. Its delegate hears on the caller's transport:
// `networkConnectivityChanged` after each burst of changes, and `error` once when the watch failed.
class MonitorOperation final : public auf::AsyncOperation, public apal::IWindowsReactorDelegate {
public:
    // Started on the calling thread.
    static auf::IntrusivePtr<auf::AsyncOperation> create(
        const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
        const auf::IntrusivePtr<INetworkInfoDelegate>& delegate, auf::AsyncTag* tag);

    MonitorOperation(const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                     auf::IntrusivePtr<INetworkInfoDelegate> delegate, auf::AsyncTag* tag);
    ~MonitorOperation() override;

    void start() override;
    void onTerminalStateReached() override;

    // Pre-6.0 path: an event is signalled, on the reactor's thread.
    void handle() override;

private:
    enum class Result { kNone = 0, kError = 1 };

    bool initialize_v6();
    bool initialize_v4only();
    bool relisten_v4();
    void cleanup_v6();
    void cleanup_v4only();

    // From any thread: posts one change call unless one is posted and not yet delivered.
    void dispatchChange();
    void strandDispatchChange();
    void dispatchError();

    static void CALLBACK addressChanged(void* context, MIB_UNICASTIPADDRESS_ROW* row,
                                        MIB_NOTIFICATION_TYPE type);
    static void CALLBACK routeChanged(void* context, MIB_IPFORWARD_ROW2* row, MIB_NOTIFICATION_TYPE type);
    static void changed(void* context, MIB_NOTIFICATION_TYPE type);

    auf::IntrusivePtr<INetworkInfoDelegate> delegate_;
    std::atomic<std::uint32_t> pending_ = 0;  // changed only by compare-and-swap

    // Pre-6.0 path.
    auf::IntrusivePtr<apal::WindowsReactor> reactor_;
    apal::HandleSlot* addressSlot_ = nullptr;
    apal::HandleSlot* routeSlot_ = nullptr;
    OVERLAPPED addressOverlapped_ = {};
    OVERLAPPED routeOverlapped_ = {};

    // The 6.0 path registers through this wrapper and cancels through it, so that its library stays loaded
    // and the registrations end before the operation does, even when networking's shutdown has dropped
    // the process's wrapper meanwhile.
    auf::SharedPtr<priv::IpHelpWrapper> ipHelp_;
    HANDLE addressNotification_ = nullptr;
    HANDLE routeNotification_ = nullptr;

    bool beforeWindows6Path_ = false;
    Result result_ = Result::kNone;
};

}  // namespace vtnet::internal
