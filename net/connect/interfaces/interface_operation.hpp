// The listing of the machine's network interfaces: one pass over the system's adapters, its default routes
// and its wireless connections, on a worker of the normal-priority pool.
#pragma once

#include <winsock2.h>

#include <ws2tcpip.h>

// The IP Helper's headers need the types of those above.

#include <iphlpapi.h>
#include <netioapi.h>

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/transport.hpp"
#include "vtnet/interface.hpp"

namespace vtnet::internal {

// Where the listing asks the IPv4 default route to lead, as a host-order number: a documentation address,
// which no network has, so that only the default route leads there. Nothing is sent.
extern std::uint32_t routeProbeDestination;

// An interface index that names no interface: no default route of that family was found.
inline constexpr DWORD kNoRouteIndex = 0xFFFFFFFF;

struct DefaultRoutes {
    DWORD ipv4Index = kNoRouteIndex;
    IN_ADDR ipv4NextHop = {};  // 0.0.0.0 when the route is on-link
    DWORD ipv6Index = kNoRouteIndex;
    IN6_ADDR ipv6NextHop = {};  // :: when the route is on-link
};

struct WlanConnection {
    std::string ssid;
    std::string bssid;
};

// What the listing learnt from the system besides the adapters. The texts of the wireless interfaces' GUIDs
// are lower case, as GUID text formats them.
struct ListingContext {
    bool beforeWindows6 = false;
    bool dualStack = false;           // IPv6 addresses are listed only then
    std::set<std::string> wlanGuids;  // read only before Windows 6.0
    std::map<std::string, WlanConnection> wlanConnections;
    DefaultRoutes routes;
};

// The interfaces of the adapters in list order: those without usable addresses are left out, and adapters of
// one name become one interface with the addresses of all. Calls neither the system nor a socket.
std::vector<auf::IntrusivePtr<Interface>> buildInterfaces(const IP_ADAPTER_ADDRESSES* adapters,
                                                          const ListingContext& context);

// The IPv6 default route among `rows`: a route of prefix length 0 through an adapter of the list that is up,
// of the lowest metric, the last of equal ones. Index kNoRouteIndex when there is none.
void pickIPv6DefaultRoute(std::span<const MIB_IPFORWARD_ROW2> rows, const IP_ADAPTER_ADDRESSES* adapters,
                          DefaultRoutes& routes);

// Each byte as two lower-case hex digits, joined by ":".
std::string hardwareAddressText(std::span<const unsigned char> bytes);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", in lower case.
std::string guidText(const GUID& guid);

// Lists the interfaces once, then hands them (or the failure) to its delegate on the caller's transport.
class InterfaceOperation final : public auf::AsyncOperation {
public:
    // Started; it holds the socket factory while it is made.
    static auf::IntrusivePtr<auf::AsyncOperation> create(
        const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
        const auf::IntrusivePtr<INetworkInfoDelegate>& delegate, auf::AsyncTag* tag);

    InterfaceOperation(const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                       auf::IntrusivePtr<INetworkInfoDelegate> delegate, auf::AsyncTag* tag);
    ~InterfaceOperation() override;

    void start() override;
    void onTerminalStateReached() override;

private:
    enum class Result { kNone = 0, kError = 1, kSuccess = 2 };

    // On the pool worker.
    void enumerate();
    std::set<std::string> getWlanAPIGuids() const;
    std::map<std::string, WlanConnection> getWlanSsidBssid() const;
    void findIPv4DefaultRoute(DefaultRoutes& routes) const;
    void findIPv6DefaultRoute(const IP_ADAPTER_ADDRESSES* adapters, DefaultRoutes& routes) const;

    auf::IntrusivePtr<INetworkInfoDelegate> delegate_;
    const bool beforeWindows6_;
    std::vector<auf::IntrusivePtr<Interface>> interfaces_;
    Result result_ = Result::kNone;
};

}  // namespace vtnet::internal
