// On a system that networking probes as IPv4 only (Windows before Vista), sockets and addresses are plain
// IPv4 ones, without the mapped form of dual-stack sockets.
#include <windows.h>

#include <filesystem>
#include <sstream>

#include "qel/abort.hpp"
#include "tests/net/udp/udp.hpp"
#include "tests/support/windows_version.hpp"
#include "vtnet/local_address.hpp"

namespace {

using test::DatagramEvent;
using vtnet::Address;

// A null address becomes "none", so a missing one shows in the transcript instead of being
// dereferenced.
std::string text(const auf::IntrusivePtr<Address>& address) {
    return address ? address->presentationString() + ":" + std::to_string(address->port()) : "none";
}

// Runs in a process of its own, and tells on stderr what it saw.
[[noreturn]] void exchangeOverIPv4() {
    auf::init();
    std::ostringstream seen;
    {
        // Strand, delegate, peer and socket live in this inner scope, so they are released at its
        // closing brace, ahead of auf::stop().
        const auto strand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
        const auto delegate = auf::makeIntrusive<test::RecordingDelegate>();
        const test::Peer peer("127.0.0.1");
        const auto any = Address::any(0);
        seen << "any " << text(any) << " of type " << (any ? any->type() : 0) << "; ";

        vtnet::bindUDPAsync(any, strand, delegate, nullptr);
        const auto socket = delegate->next(DatagramEvent::kBound).socket;
        if (socket) {
            socket->addInputBuffer(vtnet::SimpleBuffer::createWithSize(16), nullptr);
            // Address::any(0) leaves the port to the system, so the peer has to ask the bound
            // socket which one it got.
            peer.sendTo("ping", socket->localAddress()->port());
            const DatagramEvent received = delegate->next(DatagramEvent::kReceived);
            seen << "received " << received.data << " from "
                 << (received.source == peer.address() ? "the peer" : text(received.source)) << "; ";
            // The reply goes to the source as the library reported it, which shows that this
            // address also works as a destination.
            socket->sendtoAsync(received.source, test::bytes("pong"), nullptr);
            delegate->next(DatagramEvent::kSent);
            seen << "the peer received " << peer.receive() << "; ";
        }
        seen << "toward 127.0.0.1 "
             << text(vtnet::localAddressForDestination(Address::fromString("127.0.0.1", 9)))
             << "; toward ::1 " << text(vtnet::localAddressForDestination(Address::fromString("::1", 9)))
             << ".";
    }
    // The parent process judges only this text and the exit code; a failure that next() records
    // here stays in the child.
    std::fprintf(stderr, "%s\n", seen.str().c_str());
    auf::stop();
    qel::exit(0);
}

TEST(Ipv4Only, SocketsAndAddressesArePlainIPv4) {
    // Set before the child starts, because the child must probe the system under the pretended
    // version.
    const test::PretendWindowsVersion xp(L"winxp64");
    EXPECT_EXIT(exchangeOverIPv4(), testing::ExitedWithCode(0),
                "any 0.0.0.0:0 of type 1; received ping from the peer; the peer received pong; "
                "toward 127.0.0.1 127.0.0.1:0; toward ::1 none.");
}

}  // namespace
