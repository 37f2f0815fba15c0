// The rules by which the listing turns the system's adapters and routes into interfaces, on adapter lists of
// the tests' own; and what the IPv6 routes and the wireless connections add, through function tables of the
// tests' own, since Wine has neither.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "auf/event.hpp"
#include "auf/strand.hpp"
#include "net/connect/interfaces/api_wrappers.hpp"
#include "net/connect/interfaces/interface_operation.hpp"
#include "net/socket/connect_shutdown.hpp"
#include "tests/net/connect/interfaces/network_info_recorder.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"
#include "vtnet/interface.hpp"
#include "vtnet/networking.hpp"

namespace {

using auf::IntrusivePtr;
using test::hasLineWith;
using test::NetworkInfoRecorder;
using test::tagOf;
using testing::ElementsAre;
using vtnet::internal::DefaultRoutes;
using vtnet::internal::kNoRouteIndex;
using vtnet::internal::ListingContext;

// One adapter as the tests describe it; its addresses are "text/prefix".
struct Adapter {
    const char* name;
    DWORD index;
    std::vector<std::string> addresses;
    IFTYPE type = IF_TYPE_ETHERNET_CSMACD;
    bool up = true;
    std::vector<BYTE> hardware = {0x02, 0xab, 0x00, 0x00, 0x00, 0x0f};
};

// The system's records of a list of adapters, linked as the system links them.
class AdapterList {
public:
    explicit AdapterList(const std::vector<Adapter>& adapters) {
        for (const Adapter& adapter : adapters) {
            IP_ADAPTER_ADDRESSES& record = adapters_.emplace_back();
            record.Length = sizeof record;
            record.IfIndex = adapter.index;
            record.Ipv6IfIndex = adapter.index;
            record.AdapterName = const_cast<char*>(adapter.name);
            record.IfType = adapter.type;
            record.OperStatus = adapter.up ? IfOperStatusUp : IfOperStatusDown;
            record.PhysicalAddressLength = static_cast<ULONG>(adapter.hardware.size());
            std::ranges::copy(adapter.hardware, record.PhysicalAddress);  // An empty one's data may be null.
            IP_ADAPTER_UNICAST_ADDRESS** link = &record.FirstUnicastAddress;
            for (const std::string& text : adapter.addresses) {
                IP_ADAPTER_UNICAST_ADDRESS& unicast = unicasts_.emplace_back();
                SOCKADDR_STORAGE& storage = storages_.emplace_back();
                const std::size_t slash = text.find('/');
                int length = sizeof storage;
                std::wstring wide(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(slash));
                const int family = wide.find(L':') == std::wstring::npos ? AF_INET : AF_INET6;
                EXPECT_EQ(WSAStringToAddressW(wide.data(), family, nullptr,
                                              reinterpret_cast<sockaddr*>(&storage), &length),
                          0);
                unicast.Length = sizeof unicast;
                unicast.Address.lpSockaddr = reinterpret_cast<sockaddr*>(&storage);
                unicast.Address.iSockaddrLength = length;
                unicast.OnLinkPrefixLength = static_cast<UINT8>(std::stoi(text.substr(slash + 1)));
                *link = &unicast;
                link = &unicast.Next;
            }
        }
        for (std::size_t i = 1; i < adapters_.size(); ++i) adapters_[i - 1].Next = &adapters_[i];
    }

    const IP_ADAPTER_ADDRESSES* first() const { return adapters_.empty() ? nullptr : &adapters_.front(); }

private:
    // Deques, so that the links stay valid as they grow.
    std::deque<IP_ADAPTER_ADDRESSES> adapters_;
    std::deque<IP_ADAPTER_UNICAST_ADDRESS> unicasts_;
    std::deque<SOCKADDR_STORAGE> storages_;
};

// "name type flags hw: address/prefix ... via gateway ... ssid 'x' bssid y".
std::string describe(const vtnet::Interface& listed) {
    std::ostringstream text;
    text << listed.name() << " " << listed.type() << " " << std::hex << listed.flags() << std::dec << " "
         << listed.hwAddress() << ":";
    for (const auto& address : listed.addresses()) {
        text << " " << address->address()->presentationString() << "/" << address->prefixLength();
    }
    for (const auto& gateway : listed.gateways()) text << " via " << gateway->presentationString();
    if (!listed.ssid().empty()) text << " ssid '" << listed.ssid() << "' bssid " << listed.bssid();
    return text.str();
}

std::vector<std::string> describeAll(const std::vector<IntrusivePtr<vtnet::Interface>>& interfaces) {
    std::vector<std::string> texts;
    texts.reserve(interfaces.size());
    for (const auto& listed : interfaces) texts.push_back(describe(*listed));
    return texts;
}

IN_ADDR ipv4(const char* text) {
    IN_ADDR address{};
    EXPECT_EQ(inet_pton(AF_INET, text, &address), 1);
    return address;
}

IN6_ADDR ipv6(const char* text) {
    IN6_ADDR address{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &address), 1);
    return address;
}

constexpr const char* kHw = "02:ab:00:00:00:0f";

struct Case {
    const char* what;
    std::vector<Adapter> adapters;
    ListingContext context;
    std::vector<std::string> expected;
};

ListingContext dualStack() {
    ListingContext context;
    context.dualStack = true;
    return context;
}

ListingContext withRoutes(ListingContext context, DWORD ipv4Index, const char* ipv4NextHop, DWORD ipv6Index,
                          const char* ipv6NextHop) {
    context.routes.ipv4Index = ipv4Index;
    context.routes.ipv4NextHop = ipv4(ipv4NextHop);
    context.routes.ipv6Index = ipv6Index;
    context.routes.ipv6NextHop = ipv6(ipv6NextHop);
    return context;
}

ListingContext beforeWindows6(ListingContext context) {
    context.beforeWindows6 = true;
    context.wlanGuids = {"{0000000a-0000-0000-0000-000000000000}"};
    return context;
}

ListingContext withWlan(ListingContext context) {
    context.wlanConnections["{0000000a-0000-0000-0000-000000000000}"] = {"cafe", "00:11:22:33:44:55"};
    return context;
}

std::vector<Case> cases() {
    return {
        {"an adapter without unicast addresses is left out",
         {{"{A}", 1, {}}, {"{B}", 2, {"192.168.1.5/24"}}},
         dualStack(),
         {std::string("{B} 6 e ") + kHw + ": ::ffff:192.168.1.5/120"}},
        {"IPv6 addresses count only on a dual-stack system",
         {{"{A}", 1, {"2001:db8::5/64"}}, {"{B}", 2, {"192.168.1.5/24", "fe80::5/64"}}},
         ListingContext{},
         {std::string("{B} 6 e ") + kHw + ": ::ffff:192.168.1.5/120"}},
        {"on a dual-stack system both families are listed, IPv4 mapped",
         {{"{A}", 1, {"2001:db8::5/64", "10.1.2.3/8"}}},
         dualStack(),
         {std::string("{A} 6 e ") + kHw + ": 2001:db8::5/64 ::ffff:10.1.2.3/104"}},
        {"an on-link IPv4 default route gives no gateway",
         {{"{A}", 1, {"192.168.1.5/24"}}, {"{B}", 2, {"10.0.0.2/8"}}},
         withRoutes(dualStack(), 1, "0.0.0.0", kNoRouteIndex, "::"),
         {std::string("{A} 6 1f ") + kHw + ": ::ffff:192.168.1.5/120",
          std::string("{B} 6 e ") + kHw + ": ::ffff:10.0.0.2/104"}},
        {"each default route flags its listed and names its gateway",
         {{"{A}", 1, {"192.168.1.5/24"}}, {"{B}", 2, {"2001:db8::5/64"}}},
         withRoutes(dualStack(), 1, "192.168.1.1", 2, "fe80::1"),
         {std::string("{A} 6 1f ") + kHw + ": ::ffff:192.168.1.5/120 via ::ffff:192.168.1.1",
          std::string("{B} 6 2f ") + kHw + ": 2001:db8::5/64 via fe80::1"}},
        {"both routes on one interface",
         {{"{A}", 3, {"192.168.1.5/24", "2001:db8::5/64"}}},
         withRoutes(dualStack(), 3, "192.168.1.1", 3, "::"),
         {std::string("{A} 6 3f ") + kHw + ": ::ffff:192.168.1.5/120 2001:db8::5/64 via ::ffff:192.168.1.1"}},
        {"adapters of one name become one listed, as the first one made it",
         {{"{A}", 1, {"192.168.1.5/24"}}, {"{A}", 2, {"10.0.0.2/8"}, IF_TYPE_IEEE80211, false}},
         withRoutes(dualStack(), 2, "10.0.0.1", kNoRouteIndex, "::"),
         {std::string("{A} 6 e ") + kHw + ": ::ffff:192.168.1.5/120 ::ffff:10.0.0.2/104"}},
        {"an listed that is down, of no type and without hardware address",
         {{"{A}", 1, {"192.168.1.5/24"}, 0, false, {}}},
         dualStack(),
         {"{A} 0 0 : ::ffff:192.168.1.5/120"}},
        {"before Windows 6.0 a wireless Ethernet adapter is 802.11, and no prefix length is known",
         {{"{0000000A-0000-0000-0000-000000000000}", 1, {"192.168.1.5/24"}}, {"{B}", 2, {"10.0.0.2/8"}}},
         beforeWindows6(ListingContext{}),
         {std::string("{0000000A-0000-0000-0000-000000000000} 71 e ") + kHw + ": ::ffff:192.168.1.5/96",
          std::string("{B} 6 e ") + kHw + ": ::ffff:10.0.0.2/96"}},
        {"a connected wireless listed has its SSID and BSSID",
         {{"{0000000A-0000-0000-0000-000000000000}", 1, {"192.168.1.5/24"}, IF_TYPE_IEEE80211}},
         withWlan(dualStack()),
         {std::string("{0000000A-0000-0000-0000-000000000000} 71 ce ") + kHw +
          ": ::ffff:192.168.1.5/120 ssid 'cafe' bssid 00:11:22:33:44:55"}},
    };
}

class InterfaceRules : public test::RuntimeTest {};

TEST_F(InterfaceRules, Table) {
    // IPv4 addresses take the mapped form only where networking uses IPv6, as Wine's does; whether IPv6
    // addresses are listed is the context's to say.
    ASSERT_TRUE(vtnet::Address::any(0));
    ASSERT_TRUE(vtnet::isSystemIPv6Capable());
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const AdapterList adapters(c.adapters);
        EXPECT_EQ(describeAll(vtnet::internal::buildInterfaces(adapters.first(), c.context)), c.expected);
    }
}

MIB_IPFORWARD_ROW2 route(NET_IFINDEX index, UINT8 prefixLength, ULONG metric, const char* nextHop) {
    MIB_IPFORWARD_ROW2 row{};
    row.InterfaceIndex = index;
    row.DestinationPrefix.PrefixLength = prefixLength;
    row.Metric = metric;
    row.NextHop.Ipv6.sin6_family = AF_INET6;
    row.NextHop.Ipv6.sin6_addr = ipv6(nextHop);
    return row;
}

TEST(IPv6DefaultRoute, LowestMetricThroughAnAdapterThatIsUp) {
    const AdapterList adapters(
        {{"{A}", 1, {}}, {"{B}", 2, {}}, {"{C}", 3, {}, IF_TYPE_ETHERNET_CSMACD, false}});
    struct RouteCase {
        const char* what;
        std::vector<MIB_IPFORWARD_ROW2> rows;
        DWORD index;
        const char* nextHop;
    };
    const std::vector<RouteCase> routeCases = {
        {"none", {}, kNoRouteIndex, "::"},
        {"the lowest metric wins", {route(1, 0, 20, "fe80::1"), route(2, 0, 10, "fe80::2")}, 2, "fe80::2"},
        {"a later route of equal metric wins",
         {route(1, 0, 10, "fe80::1"), route(2, 0, 10, "fe80::2")},
         2,
         "fe80::2"},
        {"only default routes count", {route(1, 64, 1, "fe80::1"), route(2, 0, 10, "fe80::2")}, 2, "fe80::2"},
        {"only through adapters that are up",
         {route(3, 0, 1, "fe80::3"), route(1, 0, 10, "fe80::1")},
         1,
         "fe80::1"},
        {"only through listed adapters", {route(9, 0, 1, "fe80::9")}, kNoRouteIndex, "::"},
    };
    for (const RouteCase& c : routeCases) {
        SCOPED_TRACE(c.what);
        DefaultRoutes routes;
        vtnet::internal::pickIPv6DefaultRoute(c.rows, adapters.first(), routes);
        EXPECT_EQ(routes.ipv6Index, c.index);
        const IN6_ADDR nextHop = ipv6(c.nextHop);
        EXPECT_EQ(std::memcmp(&routes.ipv6NextHop, &nextHop, sizeof nextHop), 0);
    }
}

TEST(InterfaceTexts, HardwareAddressAndGuid) {
    const unsigned char bytes[] = {0x00, 0x1a, 0xff, 0x0b};
    EXPECT_EQ(vtnet::internal::hardwareAddressText(bytes), "00:1a:ff:0b");
    EXPECT_EQ(vtnet::internal::hardwareAddressText({}), "");
    const GUID guid = {0x0123ABCD, 0x4567, 0x89ef, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};
    EXPECT_EQ(vtnet::internal::guidText(guid), "{0123abcd-4567-89ef-fedc-ba9876543210}");
}

// The real adapter that leaves the machine: the one with a hardware address, as the system lists it.
struct RealAdapter {
    std::string name;
    std::string hardware;
    NET_IFINDEX ipv6Index = 0;
};

RealAdapter realAdapter() {
    ULONG size = 0;
    GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, &size);
    std::vector<unsigned char> buffer(size);
    auto* const list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, list, &size), static_cast<ULONG>(ERROR_SUCCESS));
    for (const IP_ADAPTER_ADDRESSES* adapter = list; adapter; adapter = adapter->Next) {
        if (adapter->PhysicalAddressLength == 0 || !adapter->FirstUnicastAddress) continue;
        return {
            adapter->AdapterName,
            vtnet::internal::hardwareAddressText({adapter->PhysicalAddress, adapter->PhysicalAddressLength}),
            adapter->Ipv6IfIndex};
    }
    ADD_FAILURE() << "no adapter with a hardware address";
    return {};
}

GUID guidOf(const std::string& text) {
    GUID guid{};
    unsigned data4[8];
    EXPECT_EQ(std::sscanf(text.c_str(), "{%8lx-%4hx-%4hx-%2x%2x-%2x%2x%2x%2x%2x%2x}", &guid.Data1,
                          &guid.Data2, &guid.Data3, &data4[0], &data4[1], &data4[2], &data4[3], &data4[4],
                          &data4[5], &data4[6], &data4[7]),
              11);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(data4[i]);
    return guid;
}

// What the fake system functions serve and count. One listing at a time.
struct Fakes {
    RealAdapter adapter;
    std::atomic<int> tables = 0;  // live
    std::atomic<int> tablesFreed = 0;
    std::atomic<int> wlanAllocations = 0;
    DWORD enumError = ERROR_SUCCESS;
    DWORD queryError = ERROR_SUCCESS;
    DWORD openError = ERROR_SUCCESS;
    auf::Event* tableRequested = nullptr;  // when set, the route table waits for `tableReleased`
    auf::Event* tableReleased = nullptr;
};
Fakes* g_fakes = nullptr;

NETIO_STATUS WINAPI fakeGetIpForwardTable2(ADDRESS_FAMILY family, PMIB_IPFORWARD_TABLE2* table) {
    EXPECT_EQ(family, AF_INET6);
    if (g_fakes->tableRequested) {
        g_fakes->tableRequested->post();
        EXPECT_TRUE(g_fakes->tableReleased->wait(test::kPatienceUs));
    }
    ++g_fakes->tables;
    auto* const result = new MIB_IPFORWARD_TABLE2[2]{};  // room for one row after the count
    result->NumEntries = 1;
    result->Table[0] = route(g_fakes->adapter.ipv6Index, 0, 10, "fe80::1");
    *table = result;
    return NO_ERROR;
}

VOID WINAPI fakeFreeMibTable(PVOID table) {
    --g_fakes->tables;
    ++g_fakes->tablesFreed;
    delete[] static_cast<MIB_IPFORWARD_TABLE2*>(table);
}

DWORD WINAPI fakeWlanOpenHandle(DWORD version, PVOID /*reserved*/, PDWORD negotiated, PHANDLE client) {
    EXPECT_EQ(version, 1U);
    *negotiated = 1;
    *client = reinterpret_cast<HANDLE>(0x1234);
    return g_fakes->openError;
}

DWORD WINAPI fakeWlanCloseHandle(HANDLE client, PVOID /*reserved*/) {
    EXPECT_EQ(client, reinterpret_cast<HANDLE>(0x1234));
    return ERROR_SUCCESS;
}

DWORD WINAPI fakeWlanEnumInterfaces(HANDLE /*client*/, PVOID /*reserved*/, PWLAN_INTERFACE_INFO_LIST* list) {
    if (g_fakes->enumError != ERROR_SUCCESS) return g_fakes->enumError;
    // The list ends in an array of its items.
    void* const memory = ::operator new(sizeof(WLAN_INTERFACE_INFO_LIST) + sizeof(WLAN_INTERFACE_INFO));
    std::memset(memory, 0, sizeof(WLAN_INTERFACE_INFO_LIST) + sizeof(WLAN_INTERFACE_INFO));
    auto* const result = static_cast<WLAN_INTERFACE_INFO_LIST*>(memory);
    ++g_fakes->wlanAllocations;
    result->dwNumberOfItems = 1;
    result->InterfaceInfo[0].InterfaceGuid = guidOf(g_fakes->adapter.name);
    result->InterfaceInfo[0].isState = wlan_interface_state_connected;
    *list = result;
    return ERROR_SUCCESS;
}

DWORD WINAPI fakeWlanQueryInterface(HANDLE /*client*/, const GUID* /*guid*/, WLAN_INTF_OPCODE opcode,
                                    PVOID /*reserved*/, PDWORD size, PVOID* data,
                                    PWLAN_OPCODE_VALUE_TYPE /*type*/) {
    EXPECT_EQ(opcode, wlan_intf_opcode_current_connection);
    if (g_fakes->queryError != ERROR_SUCCESS) return g_fakes->queryError;
    auto* const attributes = new WLAN_CONNECTION_ATTRIBUTES{};
    ++g_fakes->wlanAllocations;
    DOT11_SSID& ssid = attributes->wlanAssociationAttributes.dot11Ssid;
    ssid.uSSIDLength = 40;  // longer than an SSID can be: only its 32 bytes count
    std::memset(ssid.ucSSID, 'w', sizeof ssid.ucSSID);
    const unsigned char bssid[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(attributes->wlanAssociationAttributes.dot11Bssid, bssid, sizeof bssid);
    *size = sizeof *attributes;
    *data = attributes;
    return ERROR_SUCCESS;
}

VOID WINAPI fakeWlanFreeMemory(PVOID memory) {
    --g_fakes->wlanAllocations;
    // Both kinds of answer are plain records.
    ::operator delete(memory);
}

class SuppliedTables : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        strand_ = auf::createStrand(auf::ThreadPoolPriority::kNormal);
        fakes_.adapter = realAdapter();
        g_fakes = &fakes_;
        ipHelp_.getIpForwardTable2 = fakeGetIpForwardTable2;
        ipHelp_.freeMibTable = fakeFreeMibTable;
        wlan_ = {fakeWlanOpenHandle, fakeWlanCloseHandle, fakeWlanEnumInterfaces, fakeWlanQueryInterface,
                 fakeWlanFreeMemory};
        vtnet::priv::g_suppliedIpHelpApi = &ipHelp_;
        vtnet::priv::g_suppliedWlanApi = &wlan_;
        vtnet::internal::resetInterfaceApiWrappers();
    }
    void TearDown() override {
        vtnet::priv::g_suppliedIpHelpApi = nullptr;
        vtnet::priv::g_suppliedWlanApi = nullptr;
        vtnet::internal::resetInterfaceApiWrappers();
        EXPECT_EQ(fakes_.tables, 0);
        EXPECT_EQ(fakes_.wlanAllocations, 0);
        g_fakes = nullptr;
        strand_ = nullptr;
        RuntimeTest::TearDown();
    }

    // The adapter with a hardware address, as the listing gives it.
    IntrusivePtr<vtnet::Interface> listAdapter(IntrusivePtr<NetworkInfoRecorder> recorder = nullptr) {
        if (!recorder) recorder = auf::makeIntrusive<NetworkInfoRecorder>();
        const auto operation = vtnet::listNetworkInterfacesAsync(strand_, recorder, tagOf(3));
        EXPECT_TRUE(operation->wait(test::kPatienceUs));
        EXPECT_THAT(recorder->events(), ElementsAre("interfaces@3"));
        for (const auto& listed : recorder->list()) {
            if (listed->hwAddress() == fakes_.adapter.hardware) return listed;
        }
        ADD_FAILURE() << "the adapter is not listed";
        return nullptr;
    }

    IntrusivePtr<auf::ThreadPoolTransport> strand_;
    Fakes fakes_;
    vtnet::priv::IpHelpApi ipHelp_ = {};
    vtnet::priv::WlanApi wlan_ = {};
};

TEST_F(SuppliedTables, IPv6RouteAndWirelessConnection) {
    namespace flags = vtnet::interface_flags;
    const auto listed = listAdapter();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->flags() &
                  (flags::kDefaultRoute | flags::kIPv6DefaultRoute | flags::kSsidKnown | flags::kBssidKnown),
              flags::kDefaultRoute | flags::kIPv6DefaultRoute | flags::kSsidKnown | flags::kBssidKnown);
    ASSERT_TRUE(listed->defaultGatewayV6());
    EXPECT_EQ(listed->defaultGatewayV6()->presentationString(), "fe80::1");
    EXPECT_EQ(listed->ssid(), std::string(32, 'w'));
    EXPECT_EQ(listed->bssid(), "00:11:22:33:44:55");
}

TEST_F(SuppliedTables, WirelessFailuresLeaveTheSsidOut) {
    namespace flags = vtnet::interface_flags;
    struct FailureCase {
        DWORD Fakes::* error;
        const char* line;
    };
    const FailureCase failures[] = {
        {&Fakes::enumError,
         "vtnet::internal::InterfaceOperation::getWlanSsidBssid(): WlanEnumInterfaces() call failed, error "
         "5"},
        {&Fakes::queryError,
         "vtnet::internal::InterfaceOperation::getWlanSsidBssid(): WlanQueryInterface() call failed, error "
         "5"},
        {&Fakes::openError, "vtnet::priv::WlanApiWrapper::WlanApiWrapper(): WlanOpenHandle error 0x5"},
    };
    const test::LogCapture log("vtnet");
    for (const FailureCase& failure : failures) {
        SCOPED_TRACE(failure.line);
        vtnet::internal::resetInterfaceApiWrappers();
        fakes_.*failure.error = ERROR_ACCESS_DENIED;
        const auto listed = listAdapter();
        fakes_.*failure.error = ERROR_SUCCESS;
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->flags() & (flags::kSsidKnown | flags::kBssidKnown), 0U);
        EXPECT_EQ(listed->ssid(), "");
        EXPECT_THAT(log.texts(), hasLineWith(failure.line));
    }
}

// The listing waits in the route table's call while the test cancels it.
TEST_F(SuppliedTables, CancelledListingCallsNothing) {
    auf::Event requested;
    auf::Event released;
    fakes_.tableRequested = &requested;
    fakes_.tableReleased = &released;
    const auto recorder = auf::makeIntrusive<NetworkInfoRecorder>();
    const auto operation = vtnet::listNetworkInterfacesAsync(strand_, recorder, tagOf(4));
    ASSERT_TRUE(requested.wait(test::kPatienceUs));
    EXPECT_TRUE(operation->cancel());
    released.post();
    EXPECT_TRUE(operation->wait(test::kPatienceUs));
    // The fakes must outlive the listing's last call of them.
    EXPECT_TRUE(test::eventually([&] { return fakes_.tablesFreed == 1; }));
    test::runOn(strand_, [] {});
    EXPECT_EQ(operation->status(), auf::AsyncOperation::Status::kCancelled);
    EXPECT_THAT(recorder->events(), testing::IsEmpty());
}

}  // namespace
