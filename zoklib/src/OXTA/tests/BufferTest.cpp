#include "Buffer.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace oxta {
namespace {

TEST(BufferTest, ReadsBackWhatItHolds) {
    Buffer buffer(std::vector<unsigned char>{1, 2, 3});
    unsigned char byte = 0;
    for (unsigned char expected : {1, 2, 3}) {
        ASSERT_TRUE(buffer.readByte(byte));
        EXPECT_EQ(expected, byte);
    }
    EXPECT_FALSE(buffer.readByte(byte));
    EXPECT_EQ(3, byte);
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3}), buffer.getBytes());
    EXPECT_TRUE(buffer.getUnreadBytes().empty());
}

TEST(BufferTest, ReadStopsAtTheEnd) {
    const unsigned char five[] = {1, 2, 3, 4, 5};
    Buffer buffer(five, 5);
    unsigned char out[10];
    EXPECT_EQ(5u, buffer.read(out, 10));
    EXPECT_EQ(0u, buffer.unreadSize());
    EXPECT_EQ("Buffer[ridx_=5,widx_=5,midx_=0,len=5]", buffer.toString());
}

TEST(BufferTest, RoomGrowsToAtLeast1024AndDoubles) {
    EXPECT_EQ("Buffer[ridx_=0,widx_=0,midx_=0,len=16]", Buffer(16).toString());

    Buffer empty;
    empty.writeByte(7);
    EXPECT_EQ("Buffer[ridx_=0,widx_=1,midx_=0,len=1024]", empty.toString());

    Buffer buffer(1024);
    buffer.write(std::vector<unsigned char>(1000, 1));
    EXPECT_EQ("Buffer[ridx_=0,widx_=1000,midx_=0,len=1024]", buffer.toString());
    buffer.write(std::vector<unsigned char>(1500, 2));
    EXPECT_EQ("Buffer[ridx_=0,widx_=2500,midx_=0,len=2500]", buffer.toString());
    buffer.grow(10);
    EXPECT_EQ("Buffer[ridx_=0,widx_=2500,midx_=0,len=5000]", buffer.toString());
}

TEST(BufferTest, WriteFromAnOffset) {
    const unsigned char bytes[] = {1, 2, 3, 4};
    Buffer buffer;
    ASSERT_TRUE(buffer.write(bytes, 1, 2));
    EXPECT_EQ((std::vector<unsigned char>{2, 3}), buffer.getBytes());
}

TEST(BufferTest, AViewReadsInPlaceAndCopiesOnTheFirstWrite) {
    std::vector<unsigned char> bytes{1, 2, 3};
    Buffer view = Buffer::view(bytes.data(), bytes.size());
    unsigned char byte = 0;
    ASSERT_TRUE(view.readByte(byte));
    EXPECT_EQ(bytes.data() + 1, view.unreadData());
    view.writeByte(4);
    bytes[2] = 9;  // the view owns its copy now
    EXPECT_EQ((std::vector<unsigned char>{2, 3, 4}), view.getUnreadBytes());
}

TEST(BufferTest, TakeBytesMovesTheContentOut) {
    Buffer buffer;
    buffer.write(std::vector<unsigned char>{5, 6});
    EXPECT_EQ((std::vector<unsigned char>{5, 6}), buffer.takeBytes());
    EXPECT_EQ("Buffer[ridx_=0,widx_=0,midx_=0,len=0]", buffer.toString());
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
