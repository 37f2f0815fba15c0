/*
 * Tests the allocation functions and the checked copies, with weight on the edges: odd alignments,
 * sizes that cannot be met, null pointers, short destinations and overlap. The copy tests compare
 * the whole destination, because a failed copy must clear it and not just return an error.
 */
#include "qel/memory.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/guarded_buffer.hpp"

namespace {

using namespace std::string_view_literals;
using Buffer = test::GuardedBuffer<char>;

TEST(Memory, ReallocationKeepsTheContents) {
    auto* block = static_cast<char*>(qel::memMalloc(4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abc", 4);
    block = static_cast<char*>(qel::memRealloc(block, 1 << 20));
    EXPECT_STREQ(block, "abc");
    qel::memFree(block);
}

TEST(Memory, AlignedBlocksLieWithinTheirAllocation) {
    constexpr std::size_t kSize = 40;
    // Alignments below the pointer size, 0 included, still have to yield pointer-aligned blocks.
    for (const std::size_t alignment : {0U, 1U, 4U, 8U, 16U, 64U, 4096U}) {
        SCOPED_TRACE(alignment);
        auto* const block = static_cast<char*>(qel::memMalign(alignment, kSize));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % std::max(alignment, sizeof(void*)), 0U);

        // The word just before an aligned block holds the start of the underlying allocation. That
        // word and the block's last byte must both lie inside the allocation.
        char* const allocation = reinterpret_cast<char**>(block)[-1];
        EXPECT_LE(allocation + sizeof(void*), block);
        EXPECT_LE(block + kSize, allocation + _msize(allocation));
        qel::memMalignFree(block);
    }
}

TEST(Memory, ImpossibleSizesGiveNull) {
    EXPECT_EQ(qel::memMalign(64, SIZE_MAX - 8), nullptr);  // With its slack, this wraps to a few bytes.
    EXPECT_EQ(qel::memMalign(SIZE_MAX, 8), nullptr);
    // Too large to satisfy even though adding the alignment does not wrap, so the allocator itself
    // has to refuse.
    EXPECT_EQ(qel::memMalign(64, SIZE_MAX - 4096), nullptr);
    EXPECT_EQ(qel::callOperatorNew(SIZE_MAX - 4096), nullptr);
    // Both release functions must accept null.
    qel::memMalignFree(nullptr);
    qel::callOperatorDelete(nullptr);
}

// A count of 0 leaves the "####" fill alone, but a null source is an error even then. Five bytes
// into four give ERANGE and four zeros, not a truncated copy.
TEST(Memory, CopiesAllOrClears) {
    const Buffer source("abcde"sv);
    const struct {
        const char* src;
        std::size_t count;
        int result;
        std::string_view contents;
    } cases[] = {
        {source.data(), 0, 0, "####"},      {source.data() + 3, 2, 0, "de##"},
        {source.data() + 1, 4, 0, "bcde"},  {source.data(), 5, ERANGE, "\0\0\0\0"sv},
        {nullptr, 0, EINVAL, "\0\0\0\0"sv},
    };
    for (const auto copy : {qel::memcpy_s, qel::memmove_s}) {
        for (const auto& c : cases) {
            const Buffer dst(4);
            EXPECT_EQ(copy(dst.data(), dst.size(), c.src, c.count), c.result) << c.count;
            EXPECT_EQ(dst.contents(), c.contents);
        }
        EXPECT_EQ(copy(nullptr, 4, "a", 1), EINVAL);
    }
}

// Overlap is judged against the destination's full size of 3, not the 2 bytes copied: from 5, the
// source covers indexes 5 and 6, and only index 5, which would not be written, is shared. memcpy_s
// then clears "def", while memmove_s gives "abcfgfgh".
TEST(Memory, OnlyMemmoveAcceptsOverlap) {
    // The destination is always "def".
    const struct {
        std::size_t from;
        bool overlaps;
    } cases[] = {{1, false}, {2, true}, {3, true}, {5, true}, {6, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        const std::string original = "abcdefgh";
        const std::string copied = "abc" + original.substr(c.from, 2) + "fgh";

        std::string text = original;
        EXPECT_EQ(qel::memcpy_s(&text[3], 3, &text[c.from], 2), c.overlaps ? EINVAL : 0);
        EXPECT_EQ(text, c.overlaps ? "abc\0\0\0gh"sv : copied);

        text = original;
        EXPECT_EQ(qel::memmove_s(&text[3], 3, &text[c.from], 2), 0);
        EXPECT_EQ(text, copied);
    }
}

}  // namespace
