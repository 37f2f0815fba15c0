// The listing of the machine's interfaces through the DLL, against what Linux itself reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"
#include "tests/net/connect/interfaces/network_info_recorder.hpp"
#include "tests/support/files.hpp"
#include "tests/support/linux_command.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"
#include "vtnet/interface.hpp"

namespace {

using auf::IntrusivePtr;
using test::NetworkInfoRecorder;
using test::tagOf;
using testing::ElementsAre;

class InterfaceListing : public test::RuntimeTest {
protected:
    // Lists the interfaces and waits for the one answer.
    NetworkInfoRecorder::Interfaces listInterfaces() {
        const auto recorder = auf::makeIntrusive<NetworkInfoRecorder>();
        const auto operation = vtnet::listNetworkInterfacesAsync(
            auf::createStrand(auf::ThreadPoolPriority::kNormal), recorder, tagOf(7));
        EXPECT_TRUE(operation->wait(test::kPatienceUs));
        EXPECT_THAT(recorder->events(), ElementsAre("interfaces@7"));
        return recorder->list();
    }
};

// What Linux reports of one interface, under its hardware address: "address/prefix" texts in the forms that
// the listing gives, IPv4 mapped, and whether the IPv4 default route leaves through it, and where to.
struct LinuxInterface {
    std::set<std::string> addresses;
    std::string ipv4Gateway;  // empty without the default route
    bool hasDefaultRoute = false;
};

std::map<std::string, LinuxInterface> linuxInterfaces() {
    const std::string command =
        "{ for i in $(ls /sys/class/net); do echo link $i $(cat /sys/class/net/$i/address); "
        "ip -o addr show dev $i | while read n d f a r; do echo $f $a; done; done; "
        "ip -4 route show default | while read d v g x i r; do echo route $g $i; done; }";
    EXPECT_TRUE(test::startLinuxCommand("ip", command));
    EXPECT_EQ(test::awaitLinuxCommand("ip"), 0);
    std::map<std::string, LinuxInterface> interfaces;
    std::map<std::string, std::string> hardwareByName;
    std::istringstream lines(test::readFile("ip.log"));
    std::string kind;
    std::string link;
    while (lines >> kind) {
        std::string value;
        std::string other;
        if (kind == "link") {
            lines >> value >> link;
            if (link == "00:00:00:00:00:00")
                link.clear();  // the loopback, which the system lists without one
            hardwareByName[value] = link;
            interfaces[link];
        } else if (kind == "inet") {
            lines >> value;
            const std::size_t slash = value.find('/');
            interfaces[link].addresses.insert("::ffff:" + value.substr(0, slash) + "/" +
                                              std::to_string(std::stoi(value.substr(slash + 1)) + 96));
        } else if (kind == "inet6") {
            lines >> value;
            interfaces[link].addresses.insert(value);
        } else if (kind == "route") {
            lines >> value >> other;
            LinuxInterface& routed = interfaces[hardwareByName[other]];
            routed.hasDefaultRoute = true;
            routed.ipv4Gateway = "::ffff:" + value;
        }
    }
    return interfaces;
}

// Without the scope of a link-local address, which Linux shows by the interface's name instead.
std::set<std::string> addressTexts(const vtnet::Interface& listed) {
    std::set<std::string> texts;
    for (const auto& address : listed.addresses()) {
        const std::string text = address->address()->presentationString();
        texts.insert(text.substr(0, text.find('%')) + "/" + std::to_string(address->prefixLength()));
    }
    return texts;
}

// Wine lists the Linux interfaces that have addresses, under GUID names of its own, so they are matched by
// hardware address. The system's IPv6 route table is empty here, so there is no IPv6 default route.
TEST_F(InterfaceListing, AgreesWithLinux) {
    namespace flags = vtnet::interface_flags;
    const auto interfaces = listInterfaces();
    auto expected = linuxInterfaces();
    std::erase_if(expected, [](const auto& entry) { return entry.second.addresses.empty(); });
    ASSERT_FALSE(interfaces.empty());
    std::set<std::string> seen;
    for (const auto& listed : interfaces) {
        const std::string hardware = listed->hwAddress();
        SCOPED_TRACE(listed->name() + " " + hardware);
        ASSERT_TRUE(expected.contains(hardware));
        EXPECT_TRUE(seen.insert(hardware).second);
        const LinuxInterface& linux = expected.at(hardware);
        EXPECT_EQ(addressTexts(*listed), linux.addresses);
        EXPECT_THAT(listed->name(), testing::MatchesRegex("\\{.*\\}"));
        EXPECT_NE(listed->flags() & flags::kUp, 0U);
        EXPECT_EQ((listed->flags() & flags::kHardwareAddressKnown) != 0, !hardware.empty());
        EXPECT_EQ((listed->flags() & flags::kTypeKnown) != 0, listed->type() != 0);
        const std::uint64_t routeFlags = flags::kDefaultRoute | flags::kIPv4DefaultRoute;
        EXPECT_EQ(listed->flags() & (routeFlags | flags::kIPv6DefaultRoute),
                  linux.hasDefaultRoute ? routeFlags : 0);
        const auto gateway = listed->defaultGatewayV4();
        EXPECT_EQ(gateway ? gateway->presentationString() : "", linux.ipv4Gateway);
        EXPECT_FALSE(listed->defaultGatewayV6());
        EXPECT_EQ(listed->ssid(), "");
        EXPECT_EQ(listed->flags() >> 32, 0U);
    }
    EXPECT_EQ(seen.size(), expected.size());
}

}  // namespace

class MobileRecorder final : public auf::Object, public vtnet::IMobileConnectivityDelegate {
public:
    void error(auf::AsyncTag* /*tag*/) override { ++calls; }
    std::atomic<int> calls = 0;
};

// This platform has no mobile interfaces: with networking up, nothing is started and nothing called.
TEST_F(InterfaceListing, MobileCallsGiveNull) {
    const auto strand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const auto recorder = auf::makeIntrusive<MobileRecorder>();
    EXPECT_FALSE(vtnet::listMobileInterfacesAsync(strand, recorder, tagOf(1)));
    EXPECT_FALSE(vtnet::listenMobileConnectivityAsync(strand, recorder, tagOf(2)));
    test::runOn(strand, [] {});
    EXPECT_EQ(recorder->calls, 0);
    EXPECT_EQ(recorder->refCount(), 1);
}

// As the library stops, networking cannot start: the listing and the watch fail on the caller's transport,
// as do the mobile calls.
TEST(InterfaceListingWhileStopping, FailsWithError) {
    std::vector<std::string> events;
    int mobileErrors = 0;
    ASSERT_TRUE(auf::init());
    auf::Event done;
    auf::post(auf::globalThreadPoolTransport2(auf::ThreadPoolPriority::kNormal), [&] {
        EXPECT_TRUE(test::eventually([] { return auf::g_aufInitShutdown.load(); }));
        const auto strand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
        const auto recorder = auf::makeIntrusive<NetworkInfoRecorder>();
        const auto listing = vtnet::listNetworkInterfacesAsync(strand, recorder, tagOf(5));
        const auto watch = vtnet::listenNetworkConnectivityAsync(strand, recorder, tagOf(6));
        EXPECT_TRUE(listing->wait(test::kPatienceUs));
        EXPECT_TRUE(watch->wait(test::kPatienceUs));
        events = recorder->events();
        const auto mobile = auf::makeIntrusive<MobileRecorder>();
        const auto mobileListing = vtnet::listMobileInterfacesAsync(strand, mobile, tagOf(1));
        const auto mobileWatch = vtnet::listenMobileConnectivityAsync(strand, mobile, tagOf(2));
        EXPECT_TRUE(mobileListing && mobileListing->wait(test::kPatienceUs));
        EXPECT_TRUE(mobileWatch && mobileWatch->wait(test::kPatienceUs));
        mobileErrors = mobile->calls;
        done.post();
    });
    auf::stop();
    EXPECT_TRUE(done.wait(0));
    EXPECT_THAT(events, ElementsAre("error@5", "error@6"));
    EXPECT_EQ(mobileErrors, 2);
}
