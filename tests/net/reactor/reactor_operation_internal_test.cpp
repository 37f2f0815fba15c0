// What a listener's operation does with the events that the reactor's thread reports to it.
#include <mutex>
#include <vector>

#include "net/reactor/reactor_operation.hpp"
#include "net/socket/socket_handle.hpp"
#include "tests/net/reactor/descriptors.hpp"

namespace {

using auf::IntrusivePtr;
using vtnet::kDescriptorReadable;
using vtnet::kDescriptorWritable;
using vtnet::internal::ReactorOperation;

class RecordingOperationDelegate final : public vtnet::internal::IReactorOperationDelegate,
                                         public auf::Object {
public:
    void event(ReactorOperation* /*operation*/, int events) override {
        const std::lock_guard lock(mutex_);
        events_.push_back(events);
    }
    void cancelled(ReactorOperation* /*operation*/) override { ++cancels; }

    std::vector<int> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }

    std::atomic<int> cancels = 0;

private:
    mutable std::mutex mutex_;
    std::vector<int> events_;
};

class ReactorOperationTest : public test::RuntimeTest {};

// The reactor reports again whatever is still ready in its next pass, so nothing is lost.
TEST_F(ReactorOperationTest, EqualEventsWhileOneIsQueuedAreDeliveredOnce) {
    const test::UdpSocket socket;
    const auto strand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const auto delegate = auf::makeIntrusive<RecordingOperationDelegate>();
    {
        const auto operation = vtnet::internal::getReactor()->createReactorOperation(
            vtnet::internal::SocketHandle::create(socket.socket(), false), strand);
        ASSERT_TRUE(operation);
        operation->setDelegates(delegate, delegate);
        operation->beginWait(0, 0);  // starts it, and arms nothing, so that only the test reports

        // Deliveries queue behind this.
        auf::Event held;
        auf::Event release;
        auf::post(strand, [&] {
            held.post();
            release.wait();
        });
        ASSERT_TRUE(held.wait(test::kPatienceUs));
        operation->onReactorEvent(kDescriptorReadable);
        operation->onReactorEvent(kDescriptorReadable);
        operation->onReactorEvent(kDescriptorWritable);
        release.post();
        test::runOn(strand, [] {});
        EXPECT_EQ(delegate->events(), (std::vector<int>{kDescriptorReadable, kDescriptorWritable}));

        // Once delivered, the same events are news again.
        operation->onReactorEvent(kDescriptorWritable);
        test::runOn(strand, [] {});
        EXPECT_EQ(delegate->events(),
                  (std::vector<int>{kDescriptorReadable, kDescriptorWritable, kDescriptorWritable}));

        EXPECT_TRUE(operation->cancel());
        operation->onReactorEvent(kDescriptorReadable);
        ASSERT_TRUE(test::eventually([&] { return delegate->cancels == 1; }));
        test::runOn(strand, [] {});
        EXPECT_EQ(delegate->events().size(), 3U);
    }
}

}  // namespace
