// A host that keeps a socket with a call pending beyond the library's stop. It leaks that socket's objects on
// purpose, so it has a program of its own.
#include <winsock2.h>

#include "net/socket/factory.hpp"
#include "net/socket/iocp_request.hpp"
#include "net/socket/socket_handle.hpp"
#include "qel/socket.hpp"
#include "tests/net/socket/receiver.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::Receiver;

// The completion thread waits for the pending call only until the shutdown hook, so the stop ends.
TEST(KeptSocket, DoesNotHoldUpTheStop) {
    const test::LeaksOnPurpose keptPastTheStop;
    const test::Override budget(auf::g_configMaxObjectWaitUs, 100'000);
    const test::LogCapture log("auf");
    ASSERT_TRUE(auf::init());
    const SOCKET socket = qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketDatagram, true);
    ASSERT_EQ(qel::socketBind(socket, qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 0)), qel::kSocketSuccess);
    auto handle = vtnet::internal::SocketHandle::create(socket, true);
    ASSERT_TRUE(vtnet::internal::getFactory()->associate(socket));
    auto receiver = auf::makeIntrusive<Receiver>(socket);
    receiver->receive();

    auf::stop();
    EXPECT_THAT(log.texts(), test::hasLineWith("Timeout waiting for objects"));
    EXPECT_EQ(vtnet::internal::IocpRequest::outstanding(), 1);

    // The port has gone, so the pending call can never complete: the receiver and the socket stay, as the
    // host's leak.
    (void)receiver.detach();
    (void)handle.detach();
}

}  // namespace
