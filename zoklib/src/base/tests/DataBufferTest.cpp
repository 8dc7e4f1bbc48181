#include "DataBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quorvex {
namespace base {
namespace {

DataBuffer bufferOf(const std::string& text) {
    return DataBuffer(text.data(), static_cast<int>(text.size()));
}

TEST(DataBufferTest, EmptyHandle) {
    DataBuffer empty;
    EXPECT_EQ(0, empty.size());
    EXPECT_EQ(nullptr, empty.data());
    EXPECT_EQ("", empty.toString());
    EXPECT_TRUE(empty == DataBuffer());
    // A block of no bytes is still a block: the two are unequal and ordered.
    DataBuffer block;
    block.reserve(4);
    EXPECT_NE(nullptr, block.data());
    EXPECT_FALSE(empty == block);
    EXPECT_TRUE(empty < block);
    EXPECT_FALSE(block < empty);
}

TEST(DataBufferTest, GrowthFollowsTheShortfallRule) {
    struct Case {
        int initialSize;  // a full block: size == capacity (0 means no block)
        int appended;
        int expectedCapacity;
    } cases[] = {
        {10, 1, 11},      // one byte at a time grows by exactly one
        {0, 4000, 4000},  // an empty handle reserves exactly what is appended
        {10, 3000, 10 + 3000 + 1024},
        {10, 100, 10 + 100 + 50},
    };
    for (const Case& c : cases) {
        DataBuffer buffer = bufferOf(std::string(c.initialSize, 'x'));
        ASSERT_EQ(c.initialSize, buffer.capacity());
        const std::string more(c.appended, 'y');
        buffer.append(more.data(), c.appended);
        EXPECT_EQ(c.expectedCapacity, buffer.capacity()) << c.initialSize << "+" << c.appended;
        EXPECT_EQ(c.initialSize + c.appended, buffer.size());
        EXPECT_EQ(0, buffer.data()[buffer.size()]) << "terminating zero";
    }
}

TEST(DataBufferTest, Reserve) {
    DataBuffer buffer;
    buffer.reserve(0);
    EXPECT_EQ(nullptr, buffer.data());

    buffer.reserve(8);
    EXPECT_EQ(8, buffer.capacity());
    buffer.reserve(0);  // a block of size 0 is let go
    EXPECT_EQ(nullptr, buffer.data());

    buffer = bufferOf("abcd");
    buffer.reserve(100);
    EXPECT_EQ(100, buffer.capacity());
    buffer.reserve(2);  // never below the contents
    EXPECT_EQ(100, buffer.capacity());
    buffer.reserve(0);
    EXPECT_EQ("abcd", buffer.toString());
    buffer.reserve(10);  // between size and capacity: shrinks
    EXPECT_EQ(10, buffer.capacity());
    EXPECT_EQ("abcd", buffer.toString());
    EXPECT_EQ(0, buffer.data()[4]);
}

TEST(DataBufferTest, SetSizeAfterWritingIntoTheBlock) {
    DataBuffer buffer;
    buffer.setSize(0);  // no block: nothing to size
    EXPECT_EQ(nullptr, buffer.data());
    buffer.reserve(8);
    memcpy(buffer.data(), "abcdefgh", 8);
    buffer.setSize(3);
    EXPECT_EQ("abc", buffer.toString());
    EXPECT_EQ(0, buffer.data()[3]);
    buffer.setSize(9);  // beyond the capacity: refused
    buffer.setSize(-1);
    EXPECT_EQ(3, buffer.size());
    memcpy(buffer.data() + 3, "defgh", 5);
    buffer.setSize(8);
    EXPECT_EQ("abcdefgh", buffer.toString());
    EXPECT_EQ(0, buffer.data()[8]);

    static const char resource[] = "fixed";
    DataBuffer wrapped = DataBuffer::wrap(resource, 5);
    wrapped.setSize(2);
    EXPECT_EQ(5, wrapped.size());
}

TEST(DataBufferTest, CopiesShareTheBlock) {
    DataBuffer a = bufferOf("ab");
    DataBuffer b = a;
    b.append("cd", 2);
    EXPECT_EQ("abcd", a.toString());
    EXPECT_EQ(a.data(), b.data());
    a.reset();
    EXPECT_EQ("abcd", b.toString());
}

TEST(DataBufferTest, WrappedBytesAreReadOnly) {
    static const char resource[] = "compiled-in";
    DataBuffer wrapped = DataBuffer::wrap(resource, 8);
    EXPECT_EQ("compiled", wrapped.toString());
    wrapped.append("x", 1);
    wrapped.reserve(100);
    EXPECT_EQ(8, wrapped.size());
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(resource), wrapped.data());
    EXPECT_TRUE(wrapped == bufferOf("compiled"));
}

TEST(DataBufferTest, EqualityAndOrderingCompareBytes) {
    EXPECT_TRUE(bufferOf("abc") == bufferOf("abc"));
    EXPECT_FALSE(bufferOf("abc") == bufferOf("abd"));
    EXPECT_FALSE(bufferOf("abc") == bufferOf("ab"));
    EXPECT_TRUE(bufferOf("ab") < bufferOf("abc"));
    EXPECT_TRUE(bufferOf("abc") < bufferOf("abd"));
    EXPECT_FALSE(bufferOf("abd") < bufferOf("abc"));
    EXPECT_TRUE(bufferOf(std::string("a\x01", 2)) < bufferOf("a\xff"));  // bytes compare unsigned
    DataBuffer same = bufferOf("x");
    EXPECT_FALSE(same < same);
}

TEST(DataBufferTest, ConversionsDispatchOnTheirNumber) {
    const DataBuffer text = bufferOf("a b");
    EXPECT_EQ("YSBi", text.encode(DataBuffer::Base64).toString());
    EXPECT_EQ("a%20b", text.encode(DataBuffer::Percent).toString());
    EXPECT_EQ("a b", bufferOf("YSBi").decode(DataBuffer::Base64).toString());
    EXPECT_EQ("a b", bufferOf("a%20b").decode(DataBuffer::Percent).toString());
    EXPECT_EQ(nullptr, text.encode(5).data());
    EXPECT_EQ(nullptr, text.decode(5).data());
    EXPECT_EQ(nullptr, DataBuffer().decode(DataBuffer::Base64).data());

    const DataBuffer payload = bufferOf(std::string(5000, 'z') + "end");
    for (int kind : {DataBuffer::Zlib, DataBuffer::Gzip, DataBuffer::ZlibBase64}) {
        bool ok = false;
        const DataBuffer packed = payload.compress(kind, &ok);
        EXPECT_TRUE(ok) << kind;
        EXPECT_LT(packed.size(), payload.size());
        ok = false;
        EXPECT_EQ(payload, packed.uncompress(kind, &ok)) << kind;
        EXPECT_TRUE(ok) << kind;
    }
    bool ok = true;
    EXPECT_EQ(nullptr, payload.compress(3, &ok).data());
    EXPECT_FALSE(ok);
    ok = true;
    payload.uncompress(DataBuffer::Gzip, &ok);  // not gzip data
    EXPECT_FALSE(ok);
    payload.compress(DataBuffer::Zlib);  // the flag is optional
}

}  // namespace
}  // namespace base
}  // namespace quorvex
