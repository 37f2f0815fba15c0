// Descriptor waits and listeners on sockets of the test's own, through the DLL.
#include "vtnet/descriptor.hpp"

#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "auf/thread_pool.hpp"
#include "tests/net/reactor/descriptors.hpp"
#include "tests/support/guarded_buffer.hpp"

namespace {

using auf::AsyncOperation;
using auf::AsyncTag;
using auf::IntrusivePtr;
using test::DescriptorCall;
using test::RecordingDescriptorDelegate;
using test::tagOf;
using test::UdpSocket;
using vtnet::kDescriptorException;
using vtnet::kDescriptorReadable;
using vtnet::kDescriptorWritable;
using Status = AsyncOperation::Status;

class DescriptorTest : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        strand_ = auf::createStrand(auf::ThreadPoolPriority::kNormal);
        delegate_ = auf::makeIntrusive<RecordingDescriptorDelegate>();
    }
    // The stop waits for every object.
    void TearDown() override {
        delegate_.reset();
        strand_.reset();
        RuntimeTest::TearDown();
    }

    IntrusivePtr<vtnet::DescriptorEventListener> listen(const UdpSocket& socket, int tag = 0) {
        auto listener =
            vtnet::createDescriptorEventListener(strand_, delegate_, socket.descriptor(), tagOf(tag));
        EXPECT_TRUE(listener);
        return listener;
    }

    // Returns once the reactor has looked at the socket in a pass after everything the test did before, and
    // the strand has delivered whatever that pass reported: a second listener on the socket, armed for
    // writing, hears of it in that pass, behind the first listener.
    void settle(const UdpSocket& socket) {
        const auto barrier = auf::makeIntrusive<RecordingDescriptorDelegate>();
        const auto listener =
            vtnet::createDescriptorEventListener(strand_, barrier, socket.descriptor(), nullptr);
        listener->beginWait(kDescriptorWritable, 0, false);
        EXPECT_EQ(barrier->next().kind, DescriptorCall::kEvent);
        listener->cancel();
        barrier->clear();
    }

    // Returns once the strand has run the ends of the operations cancelled so far, each of which returns
    // only once the reactor has let go of its descriptor, and then the ends that those started. A test closes
    // its sockets only after this, since a socket closed while the reactor watches it is a fault of its own.
    void quiesce() {
        test::runOn(strand_, [] {});
        test::runOn(strand_, [] {});
    }

    IntrusivePtr<auf::ThreadPoolTransport> strand_;
    IntrusivePtr<RecordingDescriptorDelegate> delegate_;
};

TEST_F(DescriptorTest, AWaitCompletesOnceWhenOneOfItsDescriptorsIsReadableAndLetsGoOfAll) {
    UdpSocket first;
    UdpSocket second;
    const UdpSocket peer;
    // The entries end at an inaccessible page: the wait reads exactly those it was given.
    const auto memory = test::allocateGuarded(2 * sizeof(vtnet::Poll));
    auto* const entries = static_cast<vtnet::Poll*>(memory.get());
    entries[0] = {first.descriptor(), true, false, false};
    entries[1] = {second.descriptor(), true, false, false};
    const auto wait = vtnet::waitDescriptorReadyAsync(strand_, delegate_, entries, 2, tagOf(7));
    EXPECT_EQ(wait->status(), Status::kStarted);

    peer.sendTo(second);
    const auto call = delegate_->next();
    EXPECT_EQ(call.kind, DescriptorCall::kWaitCompleted);
    EXPECT_EQ(call.tag, tagOf(7));
    EXPECT_EQ(wait->status(), Status::kCompleted);

    // Both descriptors are free again, for a wait that sees the first one.
    const auto again = auf::makeIntrusive<RecordingDescriptorDelegate>();
    const auto next = vtnet::waitDescriptorReadyAsync(strand_, again, entries, 2, tagOf(8));
    EXPECT_EQ(next->status(), Status::kStarted);
    EXPECT_EQ(second.receive(), 1);
    peer.sendTo(first);
    EXPECT_EQ(again->next().kind, DescriptorCall::kWaitCompleted);
    EXPECT_EQ(delegate_->pending(), 0U);
    quiesce();
}

TEST_F(DescriptorTest, AWaitForADescriptorThatIsWatchedAlreadyIsCancelledAtOnce) {
    const UdpSocket watched;
    const UdpSocket other;
    const auto listener = listen(watched);
    const vtnet::Poll entries[] = {{other.descriptor(), true, false, false},
                                   {watched.descriptor(), true, false, false}};
    const auto refused = vtnet::waitDescriptorReadyAsync(strand_, delegate_, entries, 2, tagOf(1));
    EXPECT_EQ(refused->status(), Status::kCancelled);

    // The same for a descriptor of a wait that has not completed.
    const vtnet::Poll otherAlone[] = {{other.descriptor(), true, false, false}};
    const auto first = vtnet::waitDescriptorReadyAsync(strand_, delegate_, otherAlone, 1, tagOf(2));
    EXPECT_EQ(first->status(), Status::kStarted);
    EXPECT_EQ(vtnet::waitDescriptorReadyAsync(strand_, delegate_, otherAlone, 1, tagOf(3))->status(),
              Status::kCancelled);

    first->cancel();
    listener->cancel();
    settle(other);
    EXPECT_EQ(delegate_->pending(), 0U);
    quiesce();
}

TEST_F(DescriptorTest, AListenerHearsOfReadingOnceForEachArming) {
    const UdpSocket socket;
    const UdpSocket peer;
    const auto listener = listen(socket, 5);
    EXPECT_TRUE(listener->beginWait(kDescriptorReadable, 0, false));
    peer.sendTo(socket);
    auto call = delegate_->next();
    EXPECT_EQ(call.kind, DescriptorCall::kEvent);
    EXPECT_EQ(call.tag, tagOf(5));
    EXPECT_EQ(call.listener, listener);
    EXPECT_EQ(call.events, kDescriptorReadable);

    // Still readable, and more data comes, but the listener is not armed.
    peer.sendTo(socket);
    settle(socket);
    EXPECT_EQ(delegate_->pending(), 0U);

    listener->beginWait(kDescriptorReadable, 0, false);
    call = delegate_->next();
    EXPECT_EQ(call.events, kDescriptorReadable);
    listener->cancel();
    quiesce();
}

TEST_F(DescriptorTest, ReadingAndWritingOnAWritableSocketGivesWriting) {
    const UdpSocket socket;
    const auto listener = listen(socket);
    listener->beginWait(kDescriptorReadable | kDescriptorWritable, 0, false);
    const auto call = delegate_->next();
    EXPECT_EQ(call.events, kDescriptorWritable);
    listener->cancel();
    quiesce();
}

TEST_F(DescriptorTest, ARefusedConnectGivesTheExceptionAlone) {
    // A port that is bound, and so nobody else's, but does not listen.
    qel::Socket bound = qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketStream, true);
    ASSERT_EQ(qel::socketBind(bound, qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 0)), qel::kSocketSuccess);
    qel::SockAddr refusing;
    ASSERT_TRUE(qel::socketLocalAddress(bound, refusing));
    qel::Socket connecting = qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketStream, true);
    ASSERT_EQ(qel::socketConnect(connecting, refusing), qel::kSocketWouldBlock);

    const auto listener =
        vtnet::createDescriptorEventListener(strand_, delegate_, static_cast<int>(connecting), nullptr);
    listener->beginWait(kDescriptorReadable | kDescriptorWritable, 0, false);
    const auto call = delegate_->next();
    EXPECT_EQ(call.events, kDescriptorException);
    listener->cancel();
    delegate_->clear();
    quiesce();
    qel::socketClose(connecting);
    qel::socketClose(bound);
}

TEST_F(DescriptorTest, ACancelledListenerHearsNothingMoreAndLeavesTheDescriptorOpen) {
    const UdpSocket socket;
    const UdpSocket peer;
    const auto listener = listen(socket);
    listener->beginWait(kDescriptorReadable, 0, false);
    EXPECT_TRUE(listener->cancel());
    EXPECT_FALSE(listener->cancel());
    EXPECT_TRUE(listener->beginWait(kDescriptorReadable, 0, false));
    peer.sendTo(socket);
    settle(socket);
    EXPECT_EQ(delegate_->pending(), 0U);
    EXPECT_EQ(socket.receive(), 1);
    quiesce();
}

// Select fails as a whole while a registered descriptor is no socket; the others are still served.
TEST_F(DescriptorTest, ADescriptorClosedWhileWatchedGivesAnExceptionAndStarvesNoOther) {
    UdpSocket closed;
    const UdpSocket healthy;
    const UdpSocket peer;
    const auto orphan = listen(closed, 1);
    // Closed before it is watched: what select makes of a socket closed while it waits is the system's
    // choice.
    closed.close();
    orphan->beginWait(kDescriptorReadable, 0, false);
    auto call = delegate_->next();
    EXPECT_EQ(call.tag, tagOf(1));
    EXPECT_EQ(call.events, kDescriptorException);
    orphan->cancel();

    const auto listener = listen(healthy, 2);
    listener->beginWait(kDescriptorReadable, 0, false);
    peer.sendTo(healthy);
    call = delegate_->next();
    EXPECT_EQ(call.tag, tagOf(2));
    EXPECT_EQ(call.events, kDescriptorReadable);
    listener->cancel();
    quiesce();
}

// select watches at most 1024 descriptors in each of its sets, the reactor's own among them.
TEST_F(DescriptorTest, DescriptorsBeyondWhatSelectHoldsAreRefusedOrReported) {
    const test::LogCapture log("vtnet");
    std::vector<std::unique_ptr<UdpSocket>> sockets;
    std::vector<IntrusivePtr<vtnet::DescriptorEventListener>> listeners;
    for (int i = 0; i < 1023; ++i) {
        sockets.push_back(std::make_unique<UdpSocket>());
        listeners.push_back(listen(*sockets.back()));
    }
    const UdpSocket extra;
    const vtnet::Poll entries[] = {{extra.descriptor(), true, false, false}};
    EXPECT_EQ(vtnet::waitDescriptorReadyAsync(strand_, delegate_, entries, 1, nullptr)->status(),
              Status::kCancelled);

    // One listener more than the read set holds: it is not watched, which is logged once, not in every pass.
    listeners.push_back(listen(extra));
    for (const auto& listener : listeners) listener->beginWait(kDescriptorReadable, 0, false);
    for (int pass = 0; pass < 3; ++pass) settle(extra);
    const auto texts = log.texts();
    EXPECT_EQ(std::ranges::count_if(
                  texts,
                  [](const std::string& text) {
                      return text.find("is not watched: its set holds 1024 descriptors already") !=
                             std::string::npos;
                  }),
              1);
    for (const auto& listener : listeners) listener->cancel();
    quiesce();
}

// A transport that runs calls in parallel lets two deliveries of one listener overlap.
TEST_F(DescriptorTest, OverlappingDeliveriesAreReported) {
    class Overlapping final : public vtnet::IDescriptorEventDelegate, public auf::Object {
    public:
        void descriptorEvent(AsyncTag* /*tag*/, const IntrusivePtr<vtnet::DescriptorEventListener>& listener,
                             int /*events*/) override {
            if (++calls_ == 1) {
                listener->beginWait(kDescriptorWritable, 0, false);
                EXPECT_TRUE(second_.wait(test::kPatienceUs));
            } else {
                second_.post();
            }
        }
        std::atomic<int> calls_ = 0;
        auf::Event second_;
    };
    const test::LogCapture log("vtnet");
    const UdpSocket socket;
    const auto delegate = auf::makeIntrusive<Overlapping>();
    const auto listener = vtnet::createDescriptorEventListener(
        auf::globalThreadPoolTransport2(auf::ThreadPoolPriority::kNormal), delegate, socket.descriptor(),
        nullptr);
    listener->beginWait(kDescriptorWritable, 0, false);
    ASSERT_TRUE(test::eventually([&] { return delegate->calls_ == 2; }));
    listener->cancel();
    EXPECT_THAT(log.texts(),
                test::hasLineWith("WARNING! handleReactorEvent being dispatched recursively/concurrently!"));
}

TEST_F(DescriptorTest, ListenersMadeArmedAndCancelledOnManyThreadsLeaveNothingBehind) {
    const UdpSocket peer;
    test::onThreads(8, [&](int /*thread*/) {
        const UdpSocket socket;
        for (int i = 0; i < 25; ++i) {
            const auto listener = listen(socket);
            listener->beginWait(kDescriptorReadable | kDescriptorWritable, 0, false);
            peer.send(socket);
            listener->beginWait(kDescriptorReadable, 0, false);
            listener->cancel();
        }
        quiesce();
    });
    // The stop at the end of the test finds every operation and listener gone.
}

TEST_F(DescriptorTest, AWaitOrListenerWithoutATransportDelegateOrEntriesIsRefused) {
    const UdpSocket socket;
    EXPECT_FALSE(vtnet::createDescriptorEventListener(nullptr, delegate_, socket.descriptor(), nullptr));
    EXPECT_FALSE(vtnet::createDescriptorEventListener(strand_, nullptr, socket.descriptor(), nullptr));
    EXPECT_EQ(vtnet::waitDescriptorReadyAsync(strand_, delegate_, nullptr, 1, nullptr)->status(),
              Status::kCancelled);
}

}  // namespace
