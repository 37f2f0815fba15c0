// Connecting to a host by name, directly, on loopback. The program runs with tests/support/hosts as its
// hosts file: "several.vantrel.test" resolves to ::1, 127.0.0.2, 127.0.0.3 and 127.0.0.4, in that order.
#include "vtnet/host_connect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/event.hpp"
#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"
#include "qel/pii.hpp"
#include "tests/net/connect/host/silent_peer.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace {

using auf::AsyncOperation;
using auf::IntrusivePtr;
using test::StreamRecorder;
using test::tagOf;
using testing::ElementsAre;
using testing::ElementsAreArray;
using vtnet::Address;

// Nothing listens on kNobody. kRace has a peer that never answers on ::1 and a listener on 127.0.0.2;
// kIPv6 a listener on ::1.
constexpr int kNobody = 27480;
constexpr int kRace = 27481;
constexpr int kIPv6 = 27482;

IntrusivePtr<auf::ThreadPoolTransport> newStrand() {
    return auf::createStrand(auf::ThreadPoolPriority::kNormal);
}

IntrusivePtr<vtnet::StreamSocketConnectOptions> direct() {
    auto options = auf::makeIntrusive<vtnet::StreamSocketConnectOptions>();
    options->setProxy(vtnet::ProxyType::kNone, "", 0);
    return options;
}

// The address text that the log shows for a literal: with networking on IPv6, IPv4 in the mapped form.
std::string logged(const char* literal) { return Address::fromString(literal, 0)->presentationString(); }

// The addresses that connects were started to, in order.
std::vector<std::string> attempts(const test::LogCapture& log) {
    const std::string marker = "Starting connect operation to ";
    std::vector<std::string> addresses;
    for (const std::string& line : log.texts()) {
        if (const auto at = line.find(marker); at != std::string::npos) {
            addresses.push_back(line.substr(at + marker.size()));
        }
    }
    return addresses;
}

// Accepts every connection, and keeps it until the end.
class Acceptor final : public StreamRecorder {
public:
    void incomingConnection(const IntrusivePtr<vtnet::IStreamSocketListener>& listener,
                            auf::AsyncTag* /*tag*/) override {
        listener->accept(IntrusivePtr<vtnet::IStreamSocketDelegate>(this), tagOf(10));
    }
};

struct Listener {
    explicit Listener(const IntrusivePtr<Address>& address)
        : operation(vtnet::listenTCPAsync(address, strand, recorder, tagOf(9))) {}
    // Once the listening has ended, no accepted socket comes after what is queued on its strand.
    ~Listener() {
        operation->cancel();
        EXPECT_TRUE(operation->wait(test::kPatienceUs));
        test::runOn(strand, [this] { recorder->dropSockets(); });
    }
    int await() { return recorder->await("listening@9") ? recorder->address()->port() : 0; }

    const IntrusivePtr<auf::ThreadPoolTransport> strand = newStrand();
    IntrusivePtr<Acceptor> recorder = auf::makeIntrusive<Acceptor>();
    IntrusivePtr<AsyncOperation> operation;
};

// Connects and waits for the one result, which carries tag 5.
struct HostConnect {
    HostConnect(const char* host, int port,
                const IntrusivePtr<auf::ThreadPoolTransport>& transport = newStrand(),
                const IntrusivePtr<vtnet::StreamSocketConnectOptions>& options = direct())
        : operation(
              vtnet::connectTCPHostAsync(host, port, transport, recorder, tagOf(5), nullptr, options, 0)) {}
    ~HostConnect() { recorder->dropSockets(); }

    // The one result.
    std::string await() {
        if (!recorder->awaitOneOf({"connected@5", "error 0@5", "error 6@5"})) return {};
        EXPECT_TRUE(operation->wait(test::kPatienceUs));
        return recorder->events().front();
    }

    IntrusivePtr<StreamRecorder> recorder = auf::makeIntrusive<StreamRecorder>();
    IntrusivePtr<AsyncOperation> operation;
};

class HostConnectTest : public test::NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        vtnet::internal::clearConnectTCPHostAsyncCache();
    }

    // The pace is long enough that only failures bring an attempt forward.
    test::Override<unsigned> general_{vtnet::g_connectTCPHostAsyncGeneralFallbackDelay, test::kPatienceUs};
    test::Override<unsigned> v4Fallback_{vtnet::g_connectTCPHostAsyncV4FallbackDelay, test::kPatienceUs};
    test::Override<char> plainAddresses_{qel::g_anonymizationEnabled, 0};
};

// Declared first, so that the program runs it first: networking starts with this connect.
TEST_F(HostConnectTest, WorksAsTheProcesssFirstNetworkingCall) {
    HostConnect connect("127.0.0.1", kNobody);
    EXPECT_EQ(connect.await(), "error 0@5");
}

TEST_F(HostConnectTest, ConnectsByNameOrLiteralAndHandsOverASocketThatReportsToTheHost) {
    Listener listener(Address::any(0));
    const int port = listener.await();
    for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        HostConnect connect(host, port);
        ASSERT_EQ(connect.await(), "connected@5");
        const IntrusivePtr<vtnet::StreamSocket> socket = connect.recorder->socket();
        EXPECT_EQ(socket->peerAddress()->port(), port);
        socket->disconnect();
        EXPECT_TRUE(connect.recorder->await("disconnected@5"));
        EXPECT_THAT(connect.recorder->events(), ElementsAre("connected@5", "disconnected@5"));
    }
}

TEST_F(HostConnectTest, ANameWithoutAddressesOrOnlyRefusingOnesFailsWithCode0) {
    for (const char* host : {"nowhere.vantrel.test", "127.0.0.1", "several.vantrel.test"}) {
        SCOPED_TRACE(host);
        HostConnect connect(host, kNobody);
        EXPECT_EQ(connect.await(), "error 0@5");
        EXPECT_THAT(connect.recorder->events(), ElementsAre("error 0@5"));
    }
}

// With every address refusing, each failure brings the next attempt forward at once.
TEST_F(HostConnectTest, TriesIPv6FirstThenTheFirstIPv4OrIPv6LastWhileQuarantined) {
    const struct {
        bool quarantined;
        std::vector<std::string> order;
    } cases[] = {
        {false, {logged("::1"), logged("127.0.0.2"), logged("127.0.0.3"), logged("127.0.0.4")}},
        {true, {logged("127.0.0.2"), logged("127.0.0.3"), logged("127.0.0.4"), logged("::1")}},
    };
    for (const auto& [quarantined, order] : cases) {
        SCOPED_TRACE(quarantined);
        if (quarantined) {
            vtnet::internal::setConnectTCPHostAsyncCache();
        } else {
            vtnet::internal::clearConnectTCPHostAsyncCache();
        }
        const test::LogCapture log("vtnet");
        HostConnect connect("several.vantrel.test", kNobody);
        EXPECT_EQ(connect.await(), "error 0@5");
        EXPECT_THAT(attempts(log), ElementsAreArray(order));
        EXPECT_THAT(log.texts(), test::hasLineWith("IPv6 quarantine status: " + std::to_string(quarantined)));
    }
}

TEST_F(HostConnectTest, AnIPv4FallbackWinStartsTheQuarantineAndAnIPv6WinEndsIt) {
    const test::SilentPeer silent("silent", kRace);
    Listener fallback(Address::fromString("127.0.0.2", kRace));
    ASSERT_EQ(fallback.await(), kRace);
    Listener ipv6(Address::fromString("::1", kIPv6));
    ASSERT_EQ(ipv6.await(), kIPv6);
    {
        // The IPv4 attempt follows on the timer while the IPv6 one hangs.
        const test::Override<unsigned> soon(vtnet::g_connectTCPHostAsyncV4FallbackDelay, 1000);
        const test::LogCapture log("vtnet");
        HostConnect connect("several.vantrel.test", kRace);
        EXPECT_EQ(connect.await(), "connected@5");
        EXPECT_THAT(attempts(log), ElementsAre(logged("::1"), logged("127.0.0.2")));
        EXPECT_THAT(log.texts(), test::hasLineWith("Setting IPv6 failure detection time to"));
        EXPECT_EQ(connect.recorder->socket()->peerAddress()->presentationString(), logged("127.0.0.2"));
    }
    {
        // Quarantined now: IPv4 first, and its win starts no new quarantine.
        const test::LogCapture log("vtnet");
        HostConnect connect("several.vantrel.test", kRace);
        EXPECT_EQ(connect.await(), "connected@5");
        EXPECT_THAT(log.texts(), test::hasLineWith("IPv6 quarantine status: 1"));
        EXPECT_THAT(attempts(log), ElementsAre(logged("127.0.0.2")));
    }
    {
        const test::LogCapture log("vtnet");
        HostConnect connect("v6only.vantrel.test", kIPv6);
        EXPECT_EQ(connect.await(), "connected@5");
        EXPECT_THAT(log.texts(), test::hasLineWith("IPv6 quarantine status: 1"));
        EXPECT_THAT(log.texts(),
                    test::hasLineWith("We connected to an IPv6 address - resetting failure detection time"));
    }
    {
        const test::LogCapture log("vtnet");
        HostConnect connect("several.vantrel.test", kNobody);
        EXPECT_EQ(connect.await(), "error 0@5");
        EXPECT_THAT(log.texts(), test::hasLineWith("IPv6 quarantine status: 0"));
        EXPECT_EQ(attempts(log).front(), logged("::1"));
    }
}

TEST_F(HostConnectTest, CancellingBeforeAnyResultCallsNothing) {
    Listener listener(Address::any(0));
    const int port = listener.await();
    const auto strand = newStrand();
    for (const char* host : {"localhost", "several.vantrel.test", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        // Nothing of the connect can run on the strand before the cancel.
        auf::Event cancelledNow;
        auf::post(strand, [&] { cancelledNow.wait(); });
        HostConnect cancelled(host, port, strand);
        EXPECT_TRUE(cancelled.operation->cancel());
        cancelledNow.post();
        EXPECT_TRUE(cancelled.operation->wait(test::kPatienceUs));
        // Whatever the cancelled connect had begun runs on this strand before a later connect's result.
        HostConnect later(host, port, strand);
        EXPECT_EQ(later.await(), "connected@5");
        EXPECT_THAT(cancelled.recorder->events(), ElementsAre());
    }
}

// A pool runs the callbacks of one connect on several workers at once, and a result may come before the
// call that started the connect has returned.
TEST_F(HostConnectTest, OnAPoolEveryConnectGivesExactlyOneResult) {
    Listener listener(Address::any(0));
    const int port = listener.await();
    const auto pool = auf::globalThreadPoolTransport2(auf::ThreadPoolPriority::kNormal);
    const struct {
        const char* host;
        int port;
        const char* result;
    } cases[] = {
        {"127.0.0.1", kNobody, "error 0@5"},
        {"several.vantrel.test", kNobody, "error 0@5"},
        {"localhost", port, "connected@5"},
        {"::1", port, "connected@5"},
    };
    constexpr int kThreads = 8;
    std::vector<std::unique_ptr<HostConnect>> connects(kThreads * std::size(cases));
    test::onThreads(kThreads, [&](int thread) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            connects[thread * std::size(cases) + i] =
                std::make_unique<HostConnect>(cases[i].host, cases[i].port, pool);
        }
    });
    for (std::size_t i = 0; i < connects.size(); ++i) {
        SCOPED_TRACE(cases[i % std::size(cases)].host);
        EXPECT_EQ(connects[i]->await(), cases[i % std::size(cases)].result);
    }
    // A second result would have come by the time every connect's own work is done.
    for (const auto& connect : connects) EXPECT_EQ(connect->recorder->events().size(), 1u);
}

struct Unavailable {
    std::vector<std::string> events;
    auf::AsyncOperation::Status status{};
};

// As the library stops, networking cannot start: the connect fails with code 6 on the host's transport.
TEST(HostConnectWhileStopping, FailsWithCode6) {
    Unavailable outcome;
    const test::LogCapture log("auf");
    ASSERT_TRUE(auf::init());
    auf::Event done;
    auf::post(auf::globalThreadPoolTransport2(auf::ThreadPoolPriority::kNormal), [&] {
        EXPECT_TRUE(test::eventually([] { return auf::g_aufInitShutdown.load(); }));
        const auto strand = newStrand();
        const auto recorder = auf::makeIntrusive<StreamRecorder>();
        const auto operation = vtnet::connectTCPHostAsync("localhost", kNobody, strand, recorder, tagOf(5),
                                                          nullptr, direct(), 0);
        EXPECT_TRUE(recorder->await("error 6@5"));
        EXPECT_TRUE(operation->wait(test::kPatienceUs));
        outcome.events = recorder->events();
        outcome.status = operation->status();
        done.post();
    });
    auf::stop();
    EXPECT_TRUE(done.wait(0));
    EXPECT_THAT(outcome.events, ElementsAre("error 6@5"));
    EXPECT_EQ(outcome.status, auf::AsyncOperation::Status::kCompleted);
    EXPECT_THAT(log.texts(), test::hasLineWith("No objects were leaked"));
}

}  // namespace
