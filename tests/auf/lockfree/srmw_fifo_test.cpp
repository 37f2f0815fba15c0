#include "auf/srmw_fifo.hpp"

#include <cstring>
#include <optional>

#include "tests/support/runtime.hpp"

namespace {

using auf::SRMWFifo;
using auf::SRMWFifoRecord;

std::optional<SRMWFifoRecord> write(SRMWFifo& fifo, std::string_view text, bool splittable = false,
                                    unsigned char type = 1) {
    SRMWFifoRecord record;
    if (!fifo.allocate(text.size(), type, splittable, record)) return std::nullopt;
    unsigned length = 0;
    void* const first = record.firstSegment(length);
    text.remove_prefix(text.copy(static_cast<char*>(first), length));
    if (void* const second = record.secondSegment(length)) {
        EXPECT_TRUE(splittable);
        text.remove_prefix(text.copy(static_cast<char*>(second), length));
    }
    EXPECT_EQ(text, "");
    return record;
}

bool post(SRMWFifo& fifo, std::string_view text, bool splittable = false, unsigned char type = 1) {
    std::optional<SRMWFifoRecord> record = write(fifo, text, splittable, type);
    if (record) fifo.post(*record);
    return record.has_value();
}

std::optional<std::string> read(SRMWFifo& fifo) {
    const SRMWFifoRecord* const record = fifo.get();
    if (!record) return std::nullopt;
    unsigned length = 0;
    const void* const first = record->firstSegment(length);
    std::string text(static_cast<const char*>(first), length);
    if (const void* const second = record->secondSegment(length)) {
        text.append(static_cast<const char*>(second), length);
    }
    fifo.advance();
    return text;
}

TEST(Fifo, IsReadInTheOrderOfAllocation) {
    SRMWFifo fifo(8);
    SRMWFifoRecord first = write(fifo, "first").value_or(SRMWFifoRecord());
    SRMWFifoRecord dropped = write(fifo, "dropped").value_or(SRMWFifoRecord());
    ASSERT_TRUE(post(fifo, "", false, 255));
    EXPECT_FALSE(fifo.anyRecords());
    fifo.advance();  // Must not release what is still being written.

    fifo.abandon(dropped);
    void* handle = nullptr;
    first.assignDatumPublic(handle);
    fifo.postPtr(handle);
    EXPECT_FALSE(dropped.isGood());
    EXPECT_EQ(read(fifo), "first");
    EXPECT_EQ(fifo.get()->type(), 255);
    EXPECT_EQ(read(fifo), "");
    EXPECT_EQ(read(fifo), std::nullopt);

    auf::SRMWStats stats;
    fifo.statistics(stats);
    EXPECT_EQ(std::tuple(stats.allocations, stats.posts, stats.abandons, stats.consumed),
              std::tuple(3U, 2U, 1U, 2U));
    EXPECT_EQ(stats.readHead, 248U + (8 + 16) + 16 + 8);  // The first was padded.
    EXPECT_EQ(stats.readHead, stats.allocationHead);
}

TEST(Fifo, RefusesAndCountsWhatDoesNotFit) {
    SRMWFifo fifo(6);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(post(fifo, "twelve bytes", true));
    EXPECT_FALSE(post(fifo, "", true));
    EXPECT_EQ(read(fifo), "twelve bytes");
    EXPECT_FALSE(post(fifo, "thirteen byte", true));
    EXPECT_TRUE(post(fifo, "TWELVE BYTES", true));
    EXPECT_EQ(fifo.readResetAllocFails(), 2U);
    EXPECT_EQ(fifo.readResetAllocFails(), 0U);

    for (const unsigned sizeL2 : {0U, 3U, 31U, 64U}) {
        SRMWFifo bad(sizeL2);
        EXPECT_FALSE(bad.isGood() || post(bad, "") || bad.get()) << sizeL2;
    }
}

TEST(Fifo, TheLargestRecordArrivesWholeFromEveryPosition) {
    const std::string largest(auf::kMaxFifoRecordSize, 'x');
    for (std::size_t offset = 65'504; offset <= 65'535; offset += 8) {
        // Leaves about one such record's length to the end of the ring, where its padding is at its longest.
        SRMWFifo fifo(18);
        for (const std::size_t size : {std::size_t{65'532}, std::size_t{65'532}, offset}) {
            ASSERT_TRUE(post(fifo, std::string(size, '-'), true));
            read(fifo);
        }
        EXPECT_FALSE(post(fifo, largest + 'x'));
        ASSERT_TRUE(post(fifo, largest) && post(fifo, "next"));
        EXPECT_TRUE(read(fifo) == largest) << offset;
        EXPECT_EQ(read(fifo), "next");
    }
}

TEST(Fifo, ManyWritersLoseRepeatAndReorderNothing) {
    const auto textFor = [](int writer, int number) {
        return std::string(static_cast<std::size_t>(1 + number % 61), static_cast<char>('a' + writer)) +
               std::to_string(number);
    };
    for (const bool dawdling : {false, true}) {
        constexpr int kWriters = 4;
        const int each = dawdling ? 30 : 20'000;
        SRMWFifo fifo(10);
        fifo.setPreemptionMode(dawdling);
        test::onThreads(kWriters + 1, [&](int thread) {
            for (int i = 0; thread < kWriters && i < each; ++i) {
                while (!post(fifo, textFor(thread, i), i % 2 == 0)) threadYield();
            }
            int next[kWriters] = {};
            for (int left = kWriters * each; thread == kWriters && left > 0;) {
                const std::optional<std::string> text = read(fifo);
                if (!text) continue;
                const int writer = (*text)[0] - 'a';
                EXPECT_EQ(*text, textFor(writer, next[writer]++));
                --left;
            }
        });
        EXPECT_FALSE(fifo.anyRecords());
    }
}

TEST(Fifo, ItsDumpShowsTheBytesAndFoldsRepeats) {
    const test::LogCapture log;
    SRMWFifo fifo(8);
    ASSERT_TRUE(post(fifo, "@\x01"));
    fifo.dump();
    const std::vector<std::string> lines = log.texts();
    EXPECT_THAT(lines, test::hasLineWith("Size = 256 Heads = { r = 248 a = 264 }"));
    EXPECT_THAT(lines, testing::Contains(testing::AllOf(testing::HasSubstr("4001000000000000 "),
                                                        testing::HasSubstr("@???????"))));
    EXPECT_EQ(std::ranges::count(lines, "... (same contents as last displayed byte)"), 1);
}

}  // namespace
