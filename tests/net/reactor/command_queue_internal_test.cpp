// The hand-off of commands to a reactor's thread, with an owner thread of the test's own.
#include <atomic>
#include <thread>
#include <vector>

#include "auf/lockfree_pool.hpp"
#include "net/reactor/command_queue.hpp"
#include "net/reactor/log.hpp"
#include "tests/support/runtime.hpp"

namespace {

using vtnet::internal::CommandQueue;

// Runs the queue's commands on a thread of its own whenever it is woken, until it closes the queue.
class Owner {
public:
    explicit Owner(auf::LockfreeStackPool& pool = *auf::globalLockfreePool())
        : queue_(vtnet::internal::g_reactorImpLog, &Owner::wake, this, pool) {
        thread_ = std::jthread([this] {
            queue_.bindToCurrentThread();
            while (!leaving_) {
                wakeUp_.wait();
                while (!leaving_ && queue_.runOne()) {
                }
            }
            queue_.close();
        });
    }
    ~Owner() { leave(); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    CommandQueue& queue() { return queue_; }

    // It runs no further command, and closes the queue.
    void askToLeave() {
        leaving_ = true;
        wakeUp_.post();
    }
    void leave() {
        askToLeave();
        if (thread_.joinable()) thread_.join();
    }

    std::atomic<int> wakes = 0;

private:
    static void wake(void* context) {
        auto* const owner = static_cast<Owner*>(context);
        ++owner->wakes;
        owner->wakeUp_.post();
    }

    CommandQueue queue_;
    auf::Event wakeUp_;
    std::atomic<bool> leaving_ = false;
    std::jthread thread_;
};

class CommandQueueTest : public test::RuntimeTest {};

TEST_F(CommandQueueTest, RunsEachPostersCommandsInOrderOnTheOwnerThread) {
    constexpr int kThreads = 4;
    constexpr int kCommands = 200;
    Owner owner;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<bool> offThread = false;
    test::onThreads(kThreads, [&](int poster) {
        for (int i = 0; i < kCommands; ++i) {
            ASSERT_TRUE(owner.queue().post([&, poster, i] {
                if (!owner.queue().onOwnerThread()) offThread = true;
                seen[poster].push_back(i);
            }));
        }
    });
    // A blocking call runs after every command queued before it.
    ASSERT_TRUE(owner.queue().call([] {}));
    EXPECT_FALSE(offThread);
    for (const auto& commands : seen) {
        ASSERT_EQ(commands.size(), kCommands);
        for (int i = 0; i < kCommands; ++i) EXPECT_EQ(commands[i], i);
    }
    EXPECT_GE(owner.wakes, kThreads * kCommands);
}

TEST_F(CommandQueueTest, ACallReturnsOnceItsCommandHasRun) {
    Owner owner;
    int result = 0;
    EXPECT_TRUE(owner.queue().call([&] { result = 42; }));
    EXPECT_EQ(result, 42);
}

TEST_F(CommandQueueTest, ACallOnTheOwnerThreadIsRefusedInsteadOfWaitingForItself) {
    const test::LogCapture log("vtnet");
    Owner owner;
    std::atomic<int> inner = -1;
    ASSERT_TRUE(owner.queue().call([&] { inner = owner.queue().call([] {}) ? 1 : 0; }));
    EXPECT_EQ(inner, 0);
    EXPECT_THAT(log.texts(), test::hasLineWith("A blocking call on the reactor's own thread is refused"));
}

TEST_F(CommandQueueTest, NothingIsQueuedOnceTheOwnerHasClosed) {
    Owner owner;
    owner.leave();
    bool ran = false;
    EXPECT_FALSE(owner.queue().call([&] { ran = true; }));
    EXPECT_FALSE(owner.queue().post([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(owner.queue().isClosed());
}

// The owner closes while a caller waits for a command that it will never run.
TEST_F(CommandQueueTest, ClosingReleasesTheCallersOfCommandsThatNeverRan) {
    auto owner = std::make_unique<Owner>();
    auf::Event blocked;
    auf::Event release;
    // The first command holds the owner, so that the second is still queued when the owner closes.
    ASSERT_TRUE(owner->queue().post([&] {
        blocked.post();
        release.wait();
    }));
    ASSERT_TRUE(blocked.wait(test::kPatienceUs));
    std::atomic<int> result = -1;
    std::atomic<bool> ran = false;
    std::jthread caller([&] { result = owner->queue().call([&] { ran = true; }) ? 1 : 0; });
    ASSERT_TRUE(test::eventually([&] { return owner->wakes >= 2; }));
    // The owner leaves right after the command that holds it, without running the rest.
    owner->askToLeave();
    release.post();
    caller.join();
    owner->leave();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ran);
}

TEST_F(CommandQueueTest, AnExhaustedPoolRefusesCommandsWithoutWaiting) {
    auf::LockfreeStackPool pool(12);
    Owner owner(pool);
    bool ran = false;
    ASSERT_TRUE(owner.queue().call([&] { ran = true; }));
    std::vector<void*> taken;
    for (std::size_t size = 1 << 12; size >= 8; size /= 2) {
        while (void* chunk = pool.allocate(size)) taken.push_back(chunk);
    }
    ran = false;
    EXPECT_FALSE(owner.queue().call([&] { ran = true; }));
    EXPECT_FALSE(owner.queue().post([&] { ran = true; }));
    EXPECT_FALSE(ran);
    // The chunks of one call are enough for the next.
    for (void* chunk : taken) auf::lockfreeStackPoolDeallocate(chunk);
    EXPECT_TRUE(owner.queue().call([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

}  // namespace
