// Socket handles: their quality-of-service flow, and what closing does to calls still pending.
#include <winsock2.h>

#include <atomic>
#include <string>
#include <vector>

#include "net/socket/factory.hpp"
#include "net/socket/iocp_request.hpp"
#include "net/socket/socket_handle.hpp"
#include "platform/sockets/quality_of_service.hpp"
#include "qel/socket.hpp"
#include "tests/support/runtime.hpp"

namespace {

using testing::ElementsAre;
using vtnet::internal::SocketHandle;

// The system's service refuses every flow here, so the tests supply one that records its calls.
struct Service {
    std::vector<std::string> calls;
    bool addFails = false;
} g_service;

const qel::internal::QwaveApi kService = {
    [](qel::internal::QosVersion* /*version*/, HANDLE* handle) WINAPI -> BOOL {
        g_service.calls.emplace_back("create");
        *handle = &g_service;
        return TRUE;
    },
    [](HANDLE /*handle*/, SOCKET /*socket*/, sockaddr* /*destination*/,
       qel::internal::QosTrafficType /*type*/, DWORD /*flags*/, qel::internal::QosFlowId* flow)
        WINAPI -> BOOL {
            g_service.calls.emplace_back("add");
            *flow = 1;
            return g_service.addFails ? FALSE : TRUE;
        },
    [](HANDLE /*handle*/) WINAPI -> BOOL {
        g_service.calls.emplace_back("close");
        return TRUE;
    },
};

bool isOpen(SOCKET socket) {
    qel::SockoptValue value{};
    return qel::socketOption(socket, qel::kSockoptReceiveBuffer, value);
}

class SocketHandleTest : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        g_service = {};
    }

    const test::Override<const qel::internal::QwaveApi*> supplied_{qel::internal::g_suppliedQwaveApi,
                                                                   &kService};
};

TEST_F(SocketHandleTest, KeepsOneFlowAndReleasesItWithTheSocket) {
    const SOCKET socket = qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketDatagram, true);
    auto handle = SocketHandle::create(socket, true);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->socket(), socket);

    unsigned dscp = 46;
    EXPECT_TRUE(handle->setQualityOfService(nullptr, dscp));
    EXPECT_EQ(dscp, 40U);
    unsigned again = 56;
    EXPECT_FALSE(handle->setQualityOfService(nullptr, again));
    EXPECT_EQ(again, 56U);
    EXPECT_THAT(g_service.calls, ElementsAre("create", "add"));

    handle.reset();
    EXPECT_THAT(g_service.calls, ElementsAre("create", "add", "close"));
    EXPECT_FALSE(isOpen(socket));
}

TEST_F(SocketHandleTest, ARefusedFlowLeavesNothingToRelease) {
    g_service.addFails = true;
    SOCKET socket = qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketDatagram, true);
    {
        const auto handle = SocketHandle::create(socket, false);
        unsigned dscp = 46;
        EXPECT_FALSE(handle->setQualityOfService(nullptr, dscp));
        g_service.addFails = false;
        EXPECT_TRUE(handle->setQualityOfService(nullptr, dscp));
    }
    EXPECT_THAT(g_service.calls, ElementsAre("create", "add", "close", "create", "add", "close"));
    EXPECT_TRUE(isOpen(socket));  // not owned
    qel::socketClose(socket);
}

// One send, which tells when its call has come back.
class SendRequest final : public vtnet::internal::IocpRequest {
public:
    explicit SendRequest(std::atomic<int>& pending, auf::Event& allBack, std::vector<char>& data)
        : pending_(pending), allBack_(allBack), data_(data) {}

    // Whether the call is still pending.
    bool issue(SOCKET socket) {
        ++pending_;
        WSABUF chunk{static_cast<ULONG>(data_.size()), data_.data()};
        const bool succeeded = WSASend(socket, &chunk, 1, nullptr, 0, beginCall(), nullptr) == 0;
        const bool pending = !succeeded && WSAGetLastError() == WSA_IO_PENDING;
        issued(succeeded);
        return pending;
    }

    void completed(unsigned error, unsigned /*bytes*/) override {
        if (error != 0) lastError = error;
        std::atomic<int>& pending = pending_;
        auf::Event& allBack = allBack_;
        delete this;
        endCall();
        if (--pending == 0) allBack.post();
    }

    static inline std::atomic<unsigned> lastError = 0;

private:
    std::atomic<int>& pending_;
    auf::Event& allBack_;
    std::vector<char>& data_;
};

// A peer that reads nothing, so a send stays pending until the socket is closed.
TEST_F(SocketHandleTest, ClosingCompletesTheCallsStillPending) {
    SOCKET listener = qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketStream, false);
    qel::SockAddr address = qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 0);
    ASSERT_EQ(qel::socketBind(listener, address), qel::kSocketSuccess);
    ASSERT_EQ(qel::socketListen(listener, 1), qel::kSocketSuccess);
    ASSERT_TRUE(qel::socketLocalAddress(listener, address));
    const SOCKET client = qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketStream, false);
    ASSERT_EQ(qel::socketConnect(client, address), qel::kSocketSuccess);
    qel::SockAddr peer;
    SOCKET server = qel::socketAccept(listener, peer, false);
    ASSERT_NE(server, INVALID_SOCKET);

    auto handle = SocketHandle::create(client, true);
    ASSERT_TRUE(vtnet::internal::getFactory()->associate(client));
    // One count for the test itself, dropped after the close: a send that succeeded at once completes
    // through the port, and must not bring the count to zero before the next send is issued.
    std::atomic<int> pending = 1;
    auf::Event allBack;
    std::vector<char> data(1 << 20, 'x');
    bool blocked = false;
    for (int i = 0; i < 256 && !blocked; ++i) {
        blocked = (new SendRequest(pending, allBack, data))->issue(client);
    }
    ASSERT_TRUE(blocked);

    handle.reset();
    if (--pending == 0) allBack.post();
    EXPECT_TRUE(allBack.wait(test::kPatienceUs));
    EXPECT_EQ(SendRequest::lastError, static_cast<unsigned>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(vtnet::internal::IocpRequest::outstanding(), 0);
    qel::socketClose(server);
    qel::socketClose(listener);
}

}  // namespace
