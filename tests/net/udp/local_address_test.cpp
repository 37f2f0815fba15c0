#include "vtnet/local_address.hpp"

#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"

namespace {

using vtnet::Address;

TEST(LocalAddress, IsTheSourceTowardTheDestinationWithoutPort) {
    ASSERT_TRUE(auf::init());
    {
        // Networking has found IPv6 here, so IPv4 addresses are in the mapped form of its dual-stack sockets.
        const struct {
            const char* destination;
            const char* local;
        } cases[] = {{"127.0.0.1", "::ffff:127.0.0.1"}, {"::1", "::1"}};
        for (const auto& [destination, local] : cases) {
            SCOPED_TRACE(destination);
            const auto address = vtnet::localAddressForDestination(Address::fromString(destination, 443));
            ASSERT_NE(address, nullptr);
            EXPECT_EQ(address->presentationString(), local);
            EXPECT_EQ(address->port(), 0);
        }
    }
    // The probe's strand, socket and operations are gone by the time it returns.
    const test::Override budget(auf::g_configMaxObjectWaitUs, 10'000'000U);
    const test::LogCapture log;
    auf::stop();
    EXPECT_THAT(log.texts(), test::hasLineWith("No objects were leaked"));
}

}  // namespace
