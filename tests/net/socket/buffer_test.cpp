/*
 * Checks a buffer with a fixed capacity and a separate size, which starts at 0 and counts what has
 * been filled. Data given by plain pointer is copied, while the shared forms put a new buffer with
 * its own size on an existing block. The block lives as long as one of its buffers does.
 */
#include "vtnet/buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using vtnet::SimpleBuffer;

TEST(SimpleBuffer, NothingToHoldGivesNull) {
    const unsigned char byte = 1;
    EXPECT_FALSE(SimpleBuffer::createWithSize(0));
    EXPECT_FALSE(SimpleBuffer::createWithData(nullptr, 4));
    EXPECT_FALSE(SimpleBuffer::createWithData(&byte, 0));
    EXPECT_FALSE(SimpleBuffer::createWithSharedData(auf::IntrusivePtr<SimpleBuffer>(), true));
    EXPECT_FALSE(SimpleBuffer::createWithSharedData(auf::SharedPtr<unsigned char>(), 4));
    EXPECT_FALSE(SimpleBuffer::createWithSharedData(
        auf::SharedPtr<unsigned char>::adoptArray(new unsigned char[4]), 0));
    EXPECT_EQ(SimpleBuffer::tag(nullptr), nullptr);
}

TEST(SimpleBuffer, ExtentIsTheWholeBlockWhateverTheSize) {
    const char text[] = "abcdefgh";
    const auto buffer = SimpleBuffer::createWithData(text, 8);
    ASSERT_TRUE(buffer);
    EXPECT_NE(static_cast<const void*>(buffer->data()), static_cast<const void*>(text));
    EXPECT_EQ(std::memcmp(buffer->data(), text, 8), 0);
    // The eight bytes are there, but copying them in does not count as filling.
    EXPECT_EQ(buffer->size(), 0U);

    buffer->advance(3);
    void* input = nullptr;
    const void* output = nullptr;
    // The extents offer the full 8 bytes from the start of the block, although the size is 3 by
    // now.
    EXPECT_EQ(static_cast<vtnet::IInputBuffer&>(*buffer).inputBufferExtentCore(input), 8U);
    EXPECT_EQ(static_cast<vtnet::IOutputBuffer&>(*buffer).outputBufferExtentCore(output), 8U);
    EXPECT_EQ(input, buffer->data());
    EXPECT_EQ(output, buffer->data());
    EXPECT_EQ(SimpleBuffer::tag(buffer), static_cast<auf::AsyncTag*>(buffer.get()));
}

TEST(SimpleBuffer, AdvanceStopsAtTheCapacity) {
    // 6 + 5 would be 11 and stops at 8. 3 + 0xFFFFFFFF would wrap round to 2 in 32 bits, so the
    // limit has to hold without trusting that sum.
    const struct {
        unsigned start, advance, size;
    } cases[] = {{0, 0, 0}, {0, 5, 5}, {6, 5, 8}, {8, 5, 8}, {8, 0, 8}, {3, 0xFFFFFFFF, 8}, {7, 1, 8}};
    const auto buffer = SimpleBuffer::createWithSize(8);
    ASSERT_TRUE(buffer);
    for (const auto& [start, advance, size] : cases) {
        buffer->reset();
        buffer->advance(start);
        buffer->advance(advance);
        EXPECT_EQ(buffer->size(), size) << start << " + " << advance;
    }
    buffer->complete();
    EXPECT_EQ(buffer->size(), 8U);
    buffer->reset();
    EXPECT_EQ(buffer->size(), 0U);
}

TEST(SimpleBuffer, SharedBlockLivesUntilItsLastBufferGoes) {
    auto first = SimpleBuffer::createWithSize(16);
    ASSERT_TRUE(first);
    first->advance(4);

    // The flag chooses the window: true takes the whole capacity of 16, false only the 4 bytes
    // filled so far.
    const auto whole = SimpleBuffer::createWithSharedData(first, true);
    const auto filled = SimpleBuffer::createWithSharedData(first, false);
    ASSERT_TRUE(whole && filled);
    EXPECT_EQ(whole->capacity(), 16U);
    EXPECT_EQ(filled->capacity(), 4U);
    EXPECT_EQ(whole->size(), 0U);
    EXPECT_EQ(whole->data(), first->data());

    first.reset();
    std::memset(whole->data(), 0x5A, 16);
    // Index 3 is the last byte of the 4-byte window, and it shows what was written through the
    // other buffer.
    EXPECT_EQ(filled->data()[3], 0x5A);

    // Shared while nothing was filled: an empty window on the block.
    const auto empty = SimpleBuffer::createWithSharedData(whole, false);
    // Not null, unlike a shared pointer given with length 0: here the result is a real buffer of
    // capacity 0.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->capacity(), 0U);
}

TEST(SimpleBuffer, SharesTheCallersBlock) {
    const auto block = auf::SharedPtr<unsigned char>::adoptArray(new unsigned char[32]);
    const auto buffer = SimpleBuffer::createWithSharedData(block, 24);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->data(), block.get());
    // The capacity is the length passed in, not the 32 bytes of the block.
    EXPECT_EQ(buffer->capacity(), 24U);
    buffer->data()[0] = 7;
    EXPECT_EQ(block.get()[0], 7);
}

}  // namespace
