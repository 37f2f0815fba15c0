// The optional system libraries of the interface listing and the change monitor: the IP Helper functions
// that came with Windows 6.0, and the WLAN service. One wrapper of each per process, made on first use and
// dropped by networking's shutdown; whoever holds one keeps its library loaded.
#pragma once

#include <winsock2.h>

#include <ws2tcpip.h>

// The IP Helper's headers need the types of those above.

#include <iphlpapi.h>
#include <netioapi.h>
#include <wlanapi.h>

#include "auf/shared_ptr.hpp"
#include "platform/system/system_library.hpp"

namespace vtnet::priv {

// All six are there, or none.
struct IpHelpApi {
    decltype(&::NotifyUnicastIpAddressChange) notifyUnicastIpAddressChange;
    decltype(&::CancelMibChangeNotify2) cancelMibChangeNotify2;
    decltype(&::GetIpForwardTable2) getIpForwardTable2;
    decltype(&::NotifyIpInterfaceChange) notifyIpInterfaceChange;
    decltype(&::NotifyRouteChange2) notifyRouteChange2;
    decltype(&::FreeMibTable) freeMibTable;
};

// All five are there, or none.
struct WlanApi {
    decltype(&::WlanOpenHandle) openHandle;
    decltype(&::WlanCloseHandle) closeHandle;
    decltype(&::WlanEnumInterfaces) enumInterfaces;
    decltype(&::WlanQueryInterface) queryInterface;
    decltype(&::WlanFreeMemory) freeMemory;
};

// When set, the next wrapper made takes these functions instead of loading its library. For tests, which
// reset the wrappers (internal::resetInterfaceApiWrappers) before and after.
extern const IpHelpApi* g_suppliedIpHelpApi;
extern const WlanApi* g_suppliedWlanApi;

// Kept even when unusable; callers look at `usable` first. Its use is read-only, so any thread.
class IpHelpWrapper {
public:
    // Null while the library starts or stops.
    static auf::SharedPtr<IpHelpWrapper> instance();

    IpHelpWrapper();
    ~IpHelpWrapper();
    IpHelpWrapper(const IpHelpWrapper&) = delete;
    IpHelpWrapper& operator=(const IpHelpWrapper&) = delete;

    IpHelpApi api = {};
    bool usable = false;

private:
    qel::internal::SystemLibrary library_;
};

// Usable only once the client handle is open, which the destructor closes.
class WlanApiWrapper {
public:
    // Null while the library starts or stops.
    static auf::SharedPtr<WlanApiWrapper> instance();

    WlanApiWrapper();
    ~WlanApiWrapper();
    WlanApiWrapper(const WlanApiWrapper&) = delete;
    WlanApiWrapper& operator=(const WlanApiWrapper&) = delete;

    WlanApi api = {};
    HANDLE client = nullptr;
    bool usable = false;

private:
    qel::internal::SystemLibrary library_;
};

}  // namespace vtnet::priv
