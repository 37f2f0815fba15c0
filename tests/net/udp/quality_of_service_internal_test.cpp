// A connected UDP socket asks the system's quality-of-service service for a flow. The service is a stub
// here, so the test supplies its functions.
#include <atomic>
#include <memory>

#include "platform/sockets/quality_of_service.hpp"
#include "tests/net/udp/udp.hpp"

namespace {

using qel::internal::QosTrafficType;
using test::DatagramEvent;
using test::Peer;
using vtnet::Address;

// What the service was asked; one test at a time uses it.
struct Service {
    bool refuse = false;
    std::atomic<int> flows = 0;
    std::atomic<int> closed = 0;
    QosTrafficType type = qel::internal::kQosBestEffort;
    int destinationPort = 0;
};
Service g_service;

HANDLE g_handle = reinterpret_cast<HANDLE>(0x5150);

BOOL WINAPI createHandle(qel::internal::QosVersion* /*version*/, HANDLE* handle) {
    *handle = g_handle;
    return TRUE;
}

BOOL WINAPI addSocketToFlow(HANDLE /*handle*/, SOCKET /*socket*/, sockaddr* destination, QosTrafficType type,
                            DWORD /*flags*/, qel::internal::QosFlowId* flow) {
    if (g_service.refuse) return FALSE;
    g_service.type = type;
    g_service.destinationPort =
        destination ? ntohs(reinterpret_cast<const sockaddr_in*>(destination)->sin_port) : 0;
    *flow = static_cast<qel::internal::QosFlowId>(++g_service.flows);
    return TRUE;
}

BOOL WINAPI closeHandle(HANDLE handle) {
    if (handle == g_handle) ++g_service.closed;
    return TRUE;
}

const qel::internal::QwaveApi kService = {createHandle, addSocketToFlow, closeHandle};

class QualityOfService : public test::UdpTest {
protected:
    void SetUp() override {
        UdpTest::SetUp();
        g_service.refuse = false;
        g_service.flows = 0;
        g_service.closed = 0;
        peer_ = std::make_unique<Peer>("::1");
    }

    void TearDown() override {
        peer_.reset();
        UdpTest::TearDown();
    }

    // Connects a new socket with the options to the peer and returns the options' DSCP afterwards.
    unsigned connect(const auf::IntrusivePtr<vtnet::DatagramSocketOptions>& options,
                     auf::IntrusivePtr<vtnet::DatagramSocket>& socket) {
        socket = bind(Address::local(0), options);
        if (!socket) return ~0U;
        socket->connectAsync(peer_->address(), nullptr);
        delegate_->next(DatagramEvent::kConnected);
        return options->qualityOfServiceDSCP();
    }

    const test::Override<const qel::internal::QwaveApi*> supplied_{qel::internal::g_suppliedQwaveApi,
                                                                   &kService};
    std::unique_ptr<Peer> peer_;  // made once the library has started the system's sockets
};

TEST_F(QualityOfService, TheGrantedDscpIsTheOneOfItsTrafficType) {
    const auto options = auf::makeIntrusive<vtnet::DatagramSocketOptions>();
    options->setQualityOfServiceDSCP(46);
    auf::IntrusivePtr<vtnet::DatagramSocket> socket;
    EXPECT_EQ(connect(options, socket), 40U);
    EXPECT_EQ(g_service.type, qel::internal::kQosAudioVideo);
    EXPECT_EQ(g_service.destinationPort, peer_->port());

    // Connecting again keeps the flow the socket has, and what it was granted.
    socket->connectAsync(peer_->address(), nullptr);
    delegate_->next(DatagramEvent::kConnected);
    EXPECT_EQ(options->qualityOfServiceDSCP(), 40U);
    EXPECT_EQ(g_service.flows, 1);

    socket.reset();
    EXPECT_TRUE(test::eventually([] { return g_service.closed == 1; })) << "The flow outlived its socket";
}

TEST_F(QualityOfService, ARefusedFlowLeavesNoDscp) {
    g_service.refuse = true;
    const auto options = auf::makeIntrusive<vtnet::DatagramSocketOptions>();
    options->setQualityOfServiceDSCP(46);
    auf::IntrusivePtr<vtnet::DatagramSocket> socket;
    EXPECT_EQ(connect(options, socket), 0U);
}

TEST_F(QualityOfService, WithoutADscpNoFlowIsAskedFor) {
    auf::IntrusivePtr<vtnet::DatagramSocket> socket;
    EXPECT_EQ(connect(auf::makeIntrusive<vtnet::DatagramSocketOptions>(), socket), 0U);
    EXPECT_EQ(g_service.flows, 0);
}

}  // namespace
