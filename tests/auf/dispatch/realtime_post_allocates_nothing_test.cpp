// A real-time thread may post to another's realtime transport: the message is built in the transport's ring,
// so no form of posting touches the heap. The same posts to the standard transport, which keeps its messages
// on the heap, show that the count sees the library's allocations.
#include <array>
#include <atomic>
#include <memory>

#include "auf/call.hpp"
#include "auf/dispatcher.hpp"
#include "auf/standard_transports.hpp"
#include "auf/thread_ref.hpp"
#include "qel/memory.hpp"
#include "tests/support/heap_allocations.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::ThreadRef;

struct Target final : auf::Object {
    void poke() { ++pokes; }
    void meet(const auf::IntrusivePtr<Target>& other) { other->pokes += 1; }
    std::atomic<int> pokes = 0;
};

// What the posted calls carry, as a media callback's would.
struct Frame {
    std::array<int, 6> samples{1, 2, 3, 4, 5, 6};
};

// Each form of posting that the public headers offer, once.
struct Posts {
    const auf::IntrusivePtr<Target> target = auf::makeIntrusive<Target>();
    const auf::IntrusivePtr<Target> argument = auf::makeIntrusive<Target>();
    std::atomic<int> ran = 0;
    auf::CallAsyncOptions unsafe;
    auf::CallAsyncOptions safe;

    Posts() { unsafe.setUnsafe(true); }

    static constexpr int kCalls = 6;

    // How many of the posts that may fail did not.
    int postEach(auf::ThreadTransport* transport) {
        auf::post(transport, [this, frame = Frame()] { ran += frame.samples[0]; });
        auf::post(*transport, [this] { ran += 1; });
        return auf::tryPost(transport,
                            [this, target = target] {
                                ran += 1;
                                target->poke();
                            }) +
               auf::callAsync(transport, &Target::poke, target) +
               auf::callAsync(transport, &Target::poke, target, safe) +
               auf::callAsync(transport, &Target::meet, target, argument, unsafe);
    }
    static constexpr int kFallible = 4;

    // Each call has added 1 to `ran` or to a target's pokes, and the tried one to both.
    int done() const { return ran + target->pokes + argument->pokes; }
    static constexpr int kDone = kCalls + 1;
};

// A logical thread that runs the messages of both its transports.
struct MediaThread {
    ThreadRef thread{"media",
                     ThreadRef::kRealtimeTransport | ThreadRef::kStandardTransport | ThreadRef::kWakeEvent};
    auf::Dispatcher loop{thread};

    MediaThread() {
        thread.start([this] { loop.runUntilQuit(); });
    }
    ~MediaThread() {
        auf::post(thread.getTransport(auf::kRealtimeTransportKey), [this] { loop.quitLoop(); });
        EXPECT_TRUE(thread.join(test::kPatienceUs));
    }
    MediaThread(const MediaThread&) = delete;
    MediaThread& operator=(const MediaThread&) = delete;
};

class RealtimePost : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        media_ = std::make_unique<MediaThread>();
    }
    void TearDown() override {
        media_.reset();
        RuntimeTest::TearDown();
    }

    // Returns the allocations that posting each form once to the transport made on this thread.
    unsigned postEachOnce(unsigned key) {
        Posts posts;
        unsigned allocations = 0;
        int accepted = 0;
        {
            const test::HeapAllocations counted;
            accepted = posts.postEach(media_->thread.getTransport(key));
            allocations = counted.count();
        }
        EXPECT_EQ(accepted, Posts::kFallible);
        EXPECT_TRUE(test::eventually([&] { return posts.done() == Posts::kDone; })) << posts.done();
        return allocations;
    }

    // The leak listing, which the other test programs start the library with, records every posted call in a
    // table on the heap. These tests are about the library as hosts start it.
    const test::Override<bool> leakListing_{auf::g_logObjectLeaks, false};
    std::unique_ptr<MediaThread> media_;
};

TEST_F(RealtimePost, NoFormOfPostingAllocates) {
    // The first posts too: nothing is made on first use.
    EXPECT_EQ(postEachOnce(auf::kRealtimeTransportKey), 0U);
    EXPECT_EQ(postEachOnce(auf::kRealtimeTransportKey), 0U);
    EXPECT_EQ(test::HeapAllocations::skippedSlots(), 0U);
}

TEST_F(RealtimePost, NorFromAnotherThread) {
    // A thread that the library has never seen, which is how a host's audio callback arrives.
    std::jthread([&] { EXPECT_EQ(postEachOnce(auf::kRealtimeTransportKey), 0U); }).join();
}

TEST_F(RealtimePost, TheSamePostsToTheStandardTransportAreCounted) {
    EXPECT_GE(postEachOnce(auf::kStandardTransportKey), static_cast<unsigned>(Posts::kCalls));
}

TEST(HeapAllocations, SeesEachWayOfAllocating) {
    const struct {
        const char* way;
        void (*allocate)();
    } cases[] = {
        // Through a volatile pointer, which the compiler cannot leave out with the allocation.
        {"malloc",
         [] {
             void* volatile block = std::malloc(24);
             std::free(block);
         }},
        {"new",
         [] {
             int* volatile number = new int(1);
             delete number;
         }},
        {"the library's heap", [] { qel::memFree(qel::memMalloc(24)); }},
    };
    for (const auto& [way, allocate] : cases) {
        SCOPED_TRACE(way);
        const test::HeapAllocations counted;
        allocate();
        EXPECT_EQ(counted.count(), 1U);
    }
}

}  // namespace
