#include <gtest/gtest.h>

#include <cstring>

#include "AseBuffer.h"
#include "Range.h"

using namespace quorvex::ase;

namespace {

TEST(AseBufferTest, SetSizeClampsTheWindow) {
    uint8_t memory[100];
    AseBuffer buffer(memory, 100);
    EXPECT_EQ(100u, buffer.setSize(500));
    buffer.start = 10;
    buffer.end = 50;
    EXPECT_EQ(40u, buffer.setSize(40));
    EXPECT_EQ(40u, buffer.end);
    EXPECT_EQ(10u, buffer.start);
    buffer.setSize(5);
    EXPECT_EQ(0u, buffer.start);
    EXPECT_EQ(0u, buffer.end);
}

TEST(AseBufferTest, HeapBufferGrowsKeepingItsBytesAndCompacts) {
    std::shared_ptr<AseBuffer> buffer;
    ASSERT_EQ(0, HeapBuffer::create(16, buffer));
    memcpy(buffer->data, "0123456789abcdef", 16);
    buffer->start = 10;
    buffer->end = 14;
    EXPECT_EQ(0u, buffer->setSize(8));
    EXPECT_EQ(8u, buffer->size);
    EXPECT_EQ(10u, buffer->start);
    EXPECT_EQ(0u, buffer->setSize(64));
    EXPECT_EQ(64u, buffer->capacity);
    EXPECT_EQ(0, memcmp(buffer->data, "0123456789abcdef", 16));
    buffer->compact();
    EXPECT_EQ(0u, buffer->start);
    EXPECT_EQ(4u, buffer->end);
    EXPECT_EQ(0, memcmp(buffer->data, "abcd", 4));

    std::shared_ptr<AseBuffer> empty;
    ASSERT_EQ(0, HeapBuffer::create(0, empty));
    EXPECT_EQ(0u, empty->capacity);
    EXPECT_FALSE(empty->marker());
}

TEST(RangeSetTest, InsertsMergesAndSubtracts) {
    RangeSet set;
    insertRange(set, ByteInterval(0, 4096));
    insertRange(set, ByteInterval(4096, 8192));
    ASSERT_EQ(1u, set.size());
    EXPECT_EQ(ByteInterval(0, 8192), set[0]);
    subtractRange(set, ByteInterval(1000, 2000));
    ASSERT_EQ(2u, set.size());
    EXPECT_EQ(ByteInterval(0, 1000), set[0]);
    EXPECT_EQ(ByteInterval(2000, 8192), set[1]);
    insertRange(set, ByteInterval(20000, 30000));
    insertRange(set, ByteInterval(500, 25000));
    ASSERT_EQ(1u, set.size());
    EXPECT_EQ(ByteInterval(0, 30000), set[0]);
    const RangeSet rest =
        subtractRanges({ByteInterval(0, 100)}, {ByteInterval(10, 20), ByteInterval(50, 200)});
    ASSERT_EQ(2u, rest.size());
    EXPECT_EQ(ByteInterval(0, 10), rest[0]);
    EXPECT_EQ(ByteInterval(20, 50), rest[1]);
    // Empty ranges take part in nothing.
    insertRange(set, ByteInterval());
    EXPECT_EQ(1u, set.size());
}

}  // namespace
