// What a host cannot reach: the narrow functions of systems without the wide ones, and a cancel while the
// system's lookup still blocks.
#include <winsock2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <string>
#include <vector>

#include "auf/event.hpp"
#include "auf/strand.hpp"
#include "net/connect/dns/address_resolver.hpp"
#include "net/connect/dns/get_addr_info_w.hpp"
#include "net/connect/dns/name_resolver.hpp"
#include "tests/net/connect/dns/resolver_recorder.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::IntrusivePtr;
using test::ResolverRecorder;
using test::tagOf;
using testing::ElementsAre;
using vtnet::Address;
using vtnet::priv::GetAddrInfoWWrapper;

// Builds the operations directly and not through the public lookup functions, so that each test
// can choose the system functions in the wrapper they use.
class ResolverInternal : public test::NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        ASSERT_TRUE(Address::local(0));
        transport_ = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    }
    void TearDown() override {
        transport_.reset();
        NetworkTest::TearDown();
    }

    // The events of a forward lookup with that wrapper, pulled to its end.
    std::vector<std::string> lookUp(const char* host, int port, bool canonicalNames,
                                    GetAddrInfoWWrapper wrapper) {
        // The recorder pulls each result itself, so the lookup runs to its completion. The wrapper
        // is moved into the operation, which is started separately after its creation.
        const auto recorder = auf::makeIntrusive<ResolverRecorder>();
        const auto operation = vtnet::AddressResolverOperation::create(
            host, port, transport_, recorder, tagOf(1), canonicalNames, std::move(wrapper));
        if (!operation) return {"no operation"};
        operation->start();
        if (recorder->awaitCompletion()) operation->wait();
        return recorder->events();
    }

    // The events of a reverse lookup with that wrapper.
    std::vector<std::string> reverse(const char* address, GetAddrInfoWWrapper wrapper) {
        const auto recorder = auf::makeIntrusive<ResolverRecorder>();
        const auto operation = auf::makeIntrusive<vtnet::NameResolverOperation>(
            vtnet::internal::getFactory(), transport_, recorder, tagOf(2), std::move(wrapper));
        // The reverse operation takes its address at the start and not when it is made. Port 0
        // will do, as only the name is wanted.
        operation->startWithAddress(Address::fromString(address, 0));
        if (recorder->awaitCompletion()) operation->wait();
        return recorder->events();
    }

    IntrusivePtr<auf::ThreadPoolTransport> transport_;
};

TEST_F(ResolverInternal, WideFunctionsAreFoundAndMoveWithTheWrapper) {
    GetAddrInfoWWrapper loaded = GetAddrInfoWWrapper::load();
    ASSERT_TRUE(loaded.usable);
    EXPECT_TRUE(loaded.getAddrInfoW && loaded.freeAddrInfoW && loaded.getNameInfoW);
    const GetAddrInfoWWrapper moved(std::move(loaded));
    EXPECT_TRUE(moved.usable);
    // A move takes the functions along and leaves the source unusable with null pointers, so a
    // moved-from wrapper cannot be mistaken for a loaded one.
    EXPECT_FALSE(loaded.usable);  // NOLINT(bugprone-use-after-move): the state a move leaves is the point
    EXPECT_EQ(loaded.getAddrInfoW, nullptr);
}

TEST_F(ResolverInternal, NarrowFunctionsServeWithoutTheWideOnes) {
    // A default wrapper has no wide functions, so these lookups go through the narrow ones and
    // must report in the same form, IPv4 as mapped addresses included.
    EXPECT_THAT(lookUp("127.0.0.1", 80, false, GetAddrInfoWWrapper()),
                ElementsAre("[::ffff:127.0.0.1]:80@1", "completed true@1"));
    // For a literal the canonical name is the literal itself.
    EXPECT_THAT(lookUp("::1", 0, true, GetAddrInfoWWrapper()),
                ElementsAre("[::1]:0 '::1'@1", "completed true@1"));
    // Only one entry is required because localhost may also give ::1, and the order is up to the
    // system.
    EXPECT_THAT(lookUp("localhost", 80, true, GetAddrInfoWWrapper()),
                testing::Contains("[::ffff:127.0.0.1]:80 'localhost'@1"));
    EXPECT_THAT(reverse("127.0.0.1", GetAddrInfoWWrapper()),
                ElementsAre("name 'localhost'@2", "completed true@2"));
    // 70000 is above the last port, 65535. The operation is still created and reports the failure
    // through its completion.
    EXPECT_THAT(lookUp("127.0.0.1", 70000, false, GetAddrInfoWWrapper()), ElementsAre("completed false@1"));
}

// Wide functions whose lookups wait for the test. The gate outlives the pool's workers that pass it.
struct Gate {
    // Posted by each lookup as it reaches the gate, so the test knows that it is blocking.
    auf::Semaphore entered;
    // Posted by the test, once for each lookup that may go on.
    auf::Semaphore released;
};
Gate& gate() {
    // A local static is built at the first call and lasts until the process exits.
    static Gate gate;
    return gate;
}

// Posts before it waits, so the test can act while the call is held. It then makes the real call,
// so a true result arrives after the cancel. Its signature has to match that of GetAddrInfoW,
// whose place it takes in the wrapper.
INT WSAAPI heldGetAddrInfoW(PCWSTR host, PCWSTR service, const ADDRINFOW* hints, PADDRINFOW* result) {
    gate().entered.post();
    gate().released.wait();
    return GetAddrInfoW(host, service, hints, result);
}

INT WSAAPI heldGetNameInfoW(const SOCKADDR* address, socklen_t length, PWCHAR host, DWORD hostSize,
                            PWCHAR service, DWORD serviceSize, INT flags) {
    gate().entered.post();
    gate().released.wait();
    return GetNameInfoW(address, length, host, hostSize, service, serviceSize, flags);
}

GetAddrInfoWWrapper heldWrapper() {
    GetAddrInfoWWrapper wrapper;
    wrapper.getAddrInfoW = &heldGetAddrInfoW;
    // The held function returns a list from the system's GetAddrInfoW, so the system's own
    // function has to free it.
    wrapper.freeAddrInfoW = &FreeAddrInfoW;
    wrapper.getNameInfoW = &heldGetNameInfoW;
    // Has to be set by hand, as load() is not used. Without it the narrow functions would serve,
    // and no lookup would reach the gate.
    wrapper.usable = true;
    return wrapper;
}

TEST_F(ResolverInternal, CancelDuringTheLookupEndsAtOnceAndDropsItsResult) {
    // Both operations share one recorder; the tags 1 and 2 would tell which of them had reported.
    const auto recorder = auf::makeIntrusive<ResolverRecorder>();
    const auto forward = vtnet::AddressResolverOperation::create("127.0.0.1", 80, transport_, recorder,
                                                                 tagOf(1), false, heldWrapper());
    ASSERT_TRUE(forward);
    forward->start();
    const auto reverse = auf::makeIntrusive<vtnet::NameResolverOperation>(
        vtnet::internal::getFactory(), transport_, recorder, tagOf(2), heldWrapper());
    reverse->startWithAddress(Address::fromString("127.0.0.1", 0));
    // One wait for each lookup, in whichever order they arrive. Only after both is it certain that
    // the cancels meet calls already inside the system function.
    ASSERT_TRUE(gate().entered.wait(test::kPatienceUs));
    ASSERT_TRUE(gate().entered.wait(test::kPatienceUs));

    // Both end while their lookups still wait.
    EXPECT_TRUE(forward->cancel());
    EXPECT_TRUE(reverse->cancel());
    EXPECT_TRUE(forward->wait(test::kPatienceUs));
    EXPECT_TRUE(reverse->wait(test::kPatienceUs));

    // Released only after both operations have ended, so each result comes back to an operation
    // that is already cancelled. Without the two posts the pool's workers would stay blocked.
    gate().released.post();
    gate().released.post();
    // Stopping the library waits for the two lookups to return; neither may reach the delegate.
    test::runOn(transport_, [] {});
    // Not even a completion is expected: after a cancel the delegate hears nothing.
    EXPECT_THAT(recorder->events(), testing::IsEmpty());
}

}  // namespace
