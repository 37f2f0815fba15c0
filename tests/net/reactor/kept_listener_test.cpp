// A host that keeps a listener registered beyond the library's stop. It leaks that listener's objects on
// purpose, so it has a program of its own.
#include "tests/net/reactor/descriptors.hpp"
#include "vtnet/descriptor.hpp"

namespace {

using test::RecordingDescriptorDelegate;
using test::UdpSocket;

// The stop gives the loop what is left of its budget, then tells it to end with the listener still there.
TEST(KeptListener, DoesNotHoldUpTheStopAndTheNextStartServesAgain) {
    const test::LeaksOnPurpose keptPastTheStop;
    const test::Override budget(auf::g_configMaxObjectWaitUs, 200'000);
    const test::LogCapture log("vtnet");
    ASSERT_TRUE(auf::init());
    UdpSocket watched;
    auto strand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    auto delegate = auf::makeIntrusive<RecordingDescriptorDelegate>();
    auto kept = vtnet::createDescriptorEventListener(strand, delegate, watched.descriptor(), nullptr);
    kept->beginWait(vtnet::kDescriptorReadable, 0, false);

    auf::stop();
    EXPECT_THAT(log.texts(), test::hasLineWith("m_registeredSlots still contains 1 elements"));
    watched.close();

    // A new reactor serves the next start.
    ASSERT_TRUE(auf::init());
    {
        const UdpSocket socket;
        const UdpSocket peer;
        const auto strandAgain = auf::createStrand(auf::ThreadPoolPriority::kNormal);
        const auto heard = auf::makeIntrusive<RecordingDescriptorDelegate>();
        const auto listener =
            vtnet::createDescriptorEventListener(strandAgain, heard, socket.descriptor(), nullptr);
        ASSERT_TRUE(listener);
        listener->beginWait(vtnet::kDescriptorReadable, 0, false);
        peer.sendTo(socket);
        const auto call = heard->next();
        EXPECT_EQ(call.events, vtnet::kDescriptorReadable);
        listener->cancel();
        heard->clear();
        test::runOn(strandAgain, [] {});  // its end, which lets go of the descriptor
    }
    auf::stop();

    // They belong to the reactor of the first cycle, whose loop has gone: they can never end.
    static_cast<void>(kept.detach());
    static_cast<void>(delegate.detach());
    static_cast<void>(strand.detach());
}

}  // namespace
