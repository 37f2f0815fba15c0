/*
 * Runs the heap, ring and pool transports through the same tests, then checks what is special to
 * some of them: limits on message memory, references held by queued calls, and pool ids. A message
 * is either a call, which runs itself, or a typed record, which goes to the dispatcher passed to
 * `dispatchOne`. A record's memory is first allocated, which yields a handle, and the handle is
 * then posted or abandoned.
 */
#include <cstring>
#include <functional>
#include <memory>

#include "auf/standard_transports.hpp"
#include "tests/support/runtime.hpp"

namespace {

using testing::ElementsAre;

struct RecordLog final : auf::IDispatcher {
    void handleMessage(unsigned char type, void* data, std::size_t size) override {
        // The type is printed as a number, so type 7 with "seven" gives "7:seven" and type 255
        // with no data gives "255:".
        records.push_back(std::to_string(type) + ":" + std::string(static_cast<char*>(data), size));
    }
    std::vector<std::string> records;
};

void postRecord(auf::ThreadTransport& transport, unsigned char type, std::string_view text) {
    void* handle = nullptr;
    // The allocation returns the memory for the text and sets `handle`, which must happen before
    // the post below.
    text.copy(static_cast<char*>(transport.allocMsgMem(type, text.size(), handle)), text.size());
    transport.post(handle);
}

using Transport = std::shared_ptr<auf::ThreadTransport>;

Transport heapEngine() { return std::make_shared<auf::DefaultStandardTransport>(nullptr); }
Transport ringEngine() { return std::make_shared<auf::RealtimeStandardTransport>(12, nullptr); }
Transport poolEngine() {
    // `detach` gives up the intrusive reference without releasing it. The shared pointer takes it
    // over and releases it through its deleter.
    return {auf::createExplicitExecuteThreadPoolTransport().detach(), auf::intrusive_ptr_release};
}

// The parameter is a function that makes the transport, not the transport itself, so each one is
// made inside the test, after the fixture has set up.
class Engine : public test::RuntimeTest, public testing::WithParamInterface<Transport (*)()> {};
INSTANTIATE_TEST_SUITE_P(All, Engine, testing::Values(heapEngine, ringEngine, poolEngine));

TEST_P(Engine, DeliversCallsAndRecordsInOrderAndDestroysEveryCall) {
    Transport transport = GetParam()();
    RecordLog log;
    std::atomic<int> live = 0;
    auf::post(transport, [&log, tracer = test::Tracer(live)] { log.records.emplace_back("call"); });
    void* abandoned = nullptr;
    // This message is allocated before "seven" but abandoned after it, which leaves a gap in the
    // middle of the queue. Dispatching must pass over the gap and still deliver what follows.
    transport->allocMsgMem(9, 3, abandoned);
    postRecord(*transport, 7, "seven");
    transport->abandon(abandoned);
    postRecord(*transport, 255, "");
    EXPECT_EQ(live, 1);

    while (transport->dispatchOne(&log)) {
    }
    EXPECT_THAT(log.records, ElementsAre("call", "7:seven", "255:"));
    EXPECT_EQ(live, 0);

    // This call is never dispatched, so destroying the transport has to destroy it without running
    // it.
    auf::post(transport, [tracer = test::Tracer(live)] { ADD_FAILURE(); });
    transport.reset();
    EXPECT_EQ(live, 0);
}

TEST_P(Engine, OnlyTheRingKeepsARecordForWhichThereIsNoDispatcher) {
    const Transport transport = GetParam()();
    const bool keeps = GetParam() == ringEngine;
    RecordLog log;
    postRecord(*transport, 7, "x");
    // Without a dispatcher the ring reports false and leaves the record for the next dispatch. The
    // others consume it and report true, so their second dispatch finds nothing.
    EXPECT_EQ(transport->dispatchOne(nullptr), !keeps);
    EXPECT_EQ(transport->dispatchOne(&log), keeps);
}

TEST_P(Engine, ACallThatDispatchesDoesNotRunItselfAgain) {
    const Transport transport = GetParam()();
    int runs = 0;
    auf::post(transport, [&] {
        // The message must already be off the queue while it runs, or this nested dispatch would
        // run it again and `runs` would reach 2.
        if (++runs == 1) transport->dispatchOne(nullptr);
    });
    transport->dispatchOne(nullptr);
    EXPECT_EQ(runs, 1);
}

using Transports = test::RuntimeTest;

TEST_F(Transports, RunningOutOfMessageMemoryIsFatal) {
    void* handle = nullptr;
    EXPECT_FATAL(heapEngine()->allocMsgMem(1, SIZE_MAX, handle), 11,
                 "DefaultStandardTransport: allocMsgMem failed");
    EXPECT_FATAL(ringEngine()->allocMsgMem(1, 5000, handle), 3,
                 "RealtimeStandardTransport: allocMsgMem failed");
    EXPECT_FATAL(poolEngine()->allocMsgMem(1, 0x10000, handle), 3, "MRMWTransport: safe allocation failed");
    // Nothing dispatches these calls, so the loop fills the pool until a post fails, and the fatal
    // error ends it.
    EXPECT_FATAL(for (const Transport transport = poolEngine();;) auf::post(transport, [] {}), 3,
                 "MRMWTransport: safe allocation failed");
}

TEST_F(Transports, SixteenUnsafeMessagesFitAndEachGivesItsPlaceBack) {
    const auto parent = auf::createExplicitExecuteThreadPoolTransport();
    const auto strand = auf::createStrandWithTransport(parent);
    void* handle = nullptr;
    // The unsafe form returns null where the other one is fatal, and counts the failure. Reading
    // the count also resets it, so each round below sees 1 again.
    EXPECT_EQ(strand->allocMsgMemUnsafe(1, 0x10000, handle), nullptr);
    EXPECT_EQ(strand->readResetAllocFails(), 1U);

    for (int round = 0; round < 3; ++round) {
        // 14 calls, one posted record and one record still held make 16, so the next post fails.
        // Abandoning the held one and dispatching the strand's single run free all 16 places. A
        // place lost in one round would make the next round fail early.
        for (int i = 0; i < 14; ++i) ASSERT_TRUE(auf::tryPost(strand, [] {}));
        ASSERT_NE(strand->allocMsgMemUnsafe(7, 1, handle), nullptr);
        strand->post(handle);
        ASSERT_NE(strand->allocMsgMemUnsafe(7, 1, handle), nullptr);
        EXPECT_FALSE(auf::tryPost(strand, [] {}));
        EXPECT_EQ(strand->readResetAllocFails(), 1U);
        strand->abandon(handle);
        parent->dispatchOne(nullptr);
    }
}

TEST_F(Transports, AMemberCallKeepsItsTargetAndArgumentAlive) {
    struct Node : auf::Object {
        void poke() { ++pokes; }
        void meet(const auf::IntrusivePtr<Node>& other) { other->pokes += 10; }
        int pokes = 0;
    };
    const auto target = auf::makeIntrusive<Node>();
    const auto argument = auf::makeIntrusive<Node>();
    auf::RealtimeStandardTransport transport(8, nullptr);
    auf::CallAsyncOptions unsafe;
    unsafe.setUnsafe(true);

    EXPECT_TRUE(auf::callAsync(transport, &Node::meet, target, argument));
    int posted = 0;
    while (auf::callAsync(transport, &Node::poke, target, unsafe)) ++posted;
    // The target is held by the local pointer, by the `meet` call and by each `poke` call: 2 +
    // `posted`. The argument is held by its local pointer and the `meet` call: 2. After
    // dispatching, only the local pointers are left, one each.
    EXPECT_EQ(std::pair(target->refCount(), argument->refCount()), std::pair(2 + posted, 2));
    while (transport.dispatchOne(nullptr)) {
    }
    EXPECT_EQ(std::pair(target->pokes, argument->pokes), std::pair(posted, 10));
    EXPECT_EQ(target->refCount() + argument->refCount(), 2);
}

TEST_F(Transports, APoolIdNamesOnlyALiveTransport) {
    struct Named final : auf::ThreadPoolTransport {
        Named() : ThreadPoolTransport("named") { setShortDescString("X"); }
        void* allocMsgMem(unsigned char, std::size_t, void*&) override { return nullptr; }
        void post(void*) override {}
        bool dispatchOne(auf::IDispatcher*) override { return false; }
        unsigned readResetAllocFails() override { return 0; }
        void abandon(void*) override {}
    };
    const auto describe = [](unsigned id) {
        auf::SharedArray<char> text;
        const bool found = auf::threadPoolShortStringDescFromId(id, text);
        return std::string(text.get()) + (found ? "" : " (unknown)");
    };
    auto named = auf::makeIntrusive<Named>();
    const unsigned id = named->threadPoolId();
    EXPECT_EQ(auf::createStrandWithTransport(named)->threadPoolId(), id);
    EXPECT_EQ(describe(id), "X");

    named.reset();
    // The new transport has the same description, so an old id that still led to this address
    // would yield "X" instead of "?".
    named = auf::makeIntrusive<Named>();  // very likely at the same address
    for (const unsigned other : {id, 0U, auf::kNoThreadPoolId, 0x12345678U}) {
        EXPECT_EQ(describe(other), "? (unknown)");
    }
}

}  // namespace
