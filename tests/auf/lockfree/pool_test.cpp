#include <cstring>
#include <memory>

#include "auf/lockfree_pool.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::LockfreeStackPool;
using auf::lockfreeStackPoolDeallocate;
using test::hasLineWith;

bool isAllFree(const LockfreeStackPool& pool) {
    const test::Override strict(auf::g_configLockfreeStackPoolCheckAssertsForLeaks, 1);
    return pool.check();
}

TEST(Pool, SizeClassesLeaveRoomForTheHeader) {
    const std::pair<std::size_t, unsigned> cases[] = {
        {0, 0}, {8, 0}, {9, 1}, {24, 1}, {25, 2}, {(1 << 25) - 8, 21}, {(1 << 25) - 7, 22}};
    for (const auto& [size, bin] : cases) EXPECT_EQ(LockfreeStackPool::binForSize(size), bin) << size;
    EXPECT_GT(LockfreeStackPool::binForSize(SIZE_MAX), 21U);
}

TEST(Pool, IsGoodOnlyAtASizeThatHoldsItsRecord) {
    for (const unsigned sizeL2 : {0U, 8U, 27U, 32U, 200U}) {
        LockfreeStackPool pool(sizeL2);
        EXPECT_FALSE(pool.isGood()) << sizeL2;
        EXPECT_EQ(pool.allocate(1), nullptr);
        EXPECT_EQ(auf::LockfreeStack(pool, 8).allocate(), nullptr);
    }
    EXPECT_TRUE(LockfreeStackPool(9).isGood());
}

TEST(Pool, CarvesUntilItIsExhaustedAndThenReusesTheLastFreed) {
    LockfreeStackPool pool(10);
    unsigned index = 0;
    std::vector<void*> chunks = {pool.allocateBin(2, &index)};
    EXPECT_EQ(index, 25U);
    EXPECT_EQ(pool.deref(index), chunks[0]);
    while (void* const chunk = pool.allocate(56)) chunks.push_back(std::memset(chunk, 0xFF, 56));
    ASSERT_EQ(chunks.size(), (1024 - 16 - 400) / 64U);
    for (const void* chunk : chunks) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(chunk) % 16, 0U);

    for (void* chunk : chunks) lockfreeStackPoolDeallocate(chunk);
    LockfreeStackPool::Stats stats;
    pool.stats(stats);
    EXPECT_EQ(std::tuple(stats.totalFreeBytes, stats.binFreeBytes, stats.markerFreeBytes),
              std::tuple(608U, 576U, 32U));
    EXPECT_EQ(pool.allocate(25), chunks.back());
    lockfreeStackPoolDeallocate(chunks.back());

    EXPECT_EQ(pool.allocate(SIZE_MAX), nullptr);
    EXPECT_EQ(pool.allocateBin(22, nullptr), nullptr);
    EXPECT_NE(pool.allocate(0), nullptr);
    lockfreeStackPoolDeallocate(pool.allocate(0));
    EXPECT_TRUE(isAllFree(pool));
}

TEST(Pool, ChunksOutliveItsHandle) {
    auto pool = std::make_unique<LockfreeStackPool>(12);
    void* const chunk = pool->allocate(100);
    pool.reset();
    std::memset(chunk, 1, 100);
    lockfreeStackPoolDeallocate(chunk);
}

TEST(Pool, TheFatalPolicyEndsTheProcess) {
    LockfreeStackPool pool(10, LockfreeStackPool::AllocationPolicy::kFatal);
    EXPECT_FATAL((void)pool.allocate(1 << 26), 2, "safe allocation failed (1)");
    EXPECT_FATAL((void)pool.allocate(1 << 25), 2, "safe allocation failed (2)");
    EXPECT_FATAL((void)pool.allocate(600), 3, "Dumping 400 bytes of pool contents");
}

TEST(Pool, TheCheckTellsLeaksFromCorruption) {
    const test::LogCapture log;
    LockfreeStackPool pool(12);
    EXPECT_TRUE(isAllFree(pool));
    EXPECT_THAT(log.texts(), testing::IsEmpty());

    void* const chunk = pool.allocate(20);
    EXPECT_TRUE(pool.checkConsistency());
    EXPECT_FALSE(isAllFree(pool));
    EXPECT_THAT(log.texts(), hasLineWith("(chunk beginning 25 -- ending 27)"));

    lockfreeStackPoolDeallocate(chunk);
    pool.dump();
    EXPECT_THAT(log.texts(),
                testing::IsSupersetOf({"Bin 0 (Sizes 0-8) (Empty)", "Bin 1 (Sizes 8-24)", " -> NULL"}));

    static_cast<std::uint32_t*>(chunk)[-2] |= 25;  // The free chunk now links to itself.
    EXPECT_FALSE(pool.check());
    EXPECT_THAT(log.texts(), hasLineWith("ERROR: Probable corruption"));
}

TEST(Pool, ManyThreadsNeverShareAChunk) {
    LockfreeStackPool pool(13);
    test::onThreads(6, [&](int thread) {
        for (int i = 0; i < 30'000; ++i) {
            const std::size_t size = 8U << (i % 3);
            const std::vector<char> pattern(size, static_cast<char>(thread));
            void* const chunks[] = {pool.allocate(size), pool.allocate(size)};
            for (void* chunk : chunks) std::memcpy(chunk, pattern.data(), size);
            for (void* chunk : chunks) {
                ASSERT_EQ(std::memcmp(chunk, pattern.data(), size), 0);
                lockfreeStackPoolDeallocate(chunk);
            }
        }
    });
    EXPECT_TRUE(isAllFree(pool));
}

TEST(Stack, IsLastInFirstOutAndLosesNothingUnderContention) {
    LockfreeStackPool pool(12);
    auf::LockfreeStack stack(pool, sizeof(int));
    void* const chunks[] = {new (stack.allocate()) int(0), new (stack.allocate()) int(0),
                            new (stack.allocate()) int(0)};
    EXPECT_TRUE(stack.empty());
    for (void* chunk : chunks) stack.push(chunk);
    EXPECT_EQ(stack.pop(), chunks[2]);
    stack.push(chunks[2]);

    test::onThreads(3, [copy = stack](int) mutable {
        for (int i = 0; i < 50'000; ++i) {
            auto* const counter = static_cast<int*>(copy.pop());
            ++*counter;
            copy.push(counter);
        }
    });
    int total = 0;
    while (void* const chunk = stack.pop()) {
        total += *static_cast<int*>(chunk);
        stack.deallocate(chunk);
    }
    EXPECT_EQ(total, 150'000);
    EXPECT_TRUE(isAllFree(pool));
}

}  // namespace
