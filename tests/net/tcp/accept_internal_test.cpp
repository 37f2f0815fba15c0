// An accept that fails because its client went away before we took it. The system decides when that happens,
// so the test makes the extended accept fail at once with the error the system reports for it.
#include <winsock2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mswsock.h>

#include <atomic>
#include <string>

#include "auf/strand.hpp"
#include "net/socket/factory.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"
#include "vtnet/socket_options.hpp"
#include "vtnet/stream_socket.hpp"

namespace {

using auf::IntrusivePtr;
using test::StreamRecorder;
using test::tagOf;
using vtnet::Address;

LPFN_ACCEPTEX g_systemAcceptEx = nullptr;
// The error that the next accept fails with at once, or 0 for a real accept.
std::atomic<unsigned> g_failNextWith = 0;

BOOL PASCAL acceptOrFail(SOCKET listening, SOCKET accepted, PVOID output, DWORD receiveLength,
                         DWORD localLength, DWORD remoteLength, LPDWORD received, LPOVERLAPPED overlapped) {
    if (const unsigned error = g_failNextWith.exchange(0); error != 0) {
        WSASetLastError(static_cast<int>(error));
        return FALSE;
    }
    return g_systemAcceptEx(listening, accepted, output, receiveLength, localLength, remoteLength, received,
                            overlapped);
}

using AcceptFailure = test::NetworkTest;

TEST_F(AcceptFailure, AClientThatWentAwayDoesNotEndTheListening) {
    ASSERT_TRUE(vtnet::internal::getFactory());  // loads the system's accept
    g_systemAcceptEx = vtnet::internal::g_acceptEx;
    const test::Override<LPFN_ACCEPTEX> accept{vtnet::internal::g_acceptEx, acceptOrFail};
    const struct {
        unsigned error;
        bool listens;
    } cases[] = {
        {WSAECONNRESET, true},
        {ERROR_NETNAME_DELETED, true},
        {ERROR_CONNECTION_ABORTED, true},
        {ERROR_UNEXP_NET_ERR, true},
        {WSAEINVAL, false},  // the listening socket itself is at fault
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto transport = auf::createStrand(auf::ThreadPoolPriority::kNormal);
        const auto listener = auf::makeIntrusive<StreamRecorder>();
        // The first accept fails at once; for a client that went away the next one is issued.
        g_failNextWith = c.error;
        const auto operation =
            vtnet::listenTCPAsyncEx(Address::local(0), transport, listener, tagOf(9), nullptr, 0);
        EXPECT_EQ(g_failNextWith, 0u);
        if (!c.listens) {
            EXPECT_TRUE(listener->await("error 0@9"));
            continue;
        }
        ASSERT_TRUE(listener->await("listening@9"));
        const auto client = auf::makeIntrusive<StreamRecorder>();
        const auto connect =
            vtnet::connectTCPAsync(Address::any(0), listener->address(), transport, client, tagOf(1));
        EXPECT_TRUE(listener->await("incoming@9"));
        EXPECT_TRUE(client->await("connected@1"));
        operation->cancel();
        client->dropSockets();
    }
}

}  // namespace
