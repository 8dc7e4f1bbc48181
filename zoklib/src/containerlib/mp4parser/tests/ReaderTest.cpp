#include <gtest/gtest.h>

#include "ByteStream.h"
#include "Dumper.h"
#include "Reader.h"

using namespace quorvex::containerlib::mp4parser;

namespace {

TEST(ReaderTest, ShortSourceYieldsTheBytesItHad) {
    const uint8_t bytes[] = {0x12, 0x34, 0x56};
    MemByteStream stream(bytes, 3);
    Reader reader(&stream, Reader::UNBOUNDED);
    uint32_t value = 0;
    EXPECT_FALSE(reader.readBits(value, 32));
    EXPECT_EQ(0x123456u, value);
    EXPECT_FALSE(reader.good());
    uint8_t byte = 0;
    EXPECT_FALSE(reader.readByte(byte));  // failure is final
}

TEST(ReaderTest, BitReadsStayAlignedAndWholeBytesTakeTheFastPath) {
    const uint8_t bytes[] = {0xA5, 0x12, 0x34, 0x56, 0xF0, 0x0F, 0xFF, 0x80};
    MemByteStream stream(bytes, sizeof bytes);
    Reader reader(&stream, Reader::UNBOUNDED);
    uint8_t bit = 0, seven = 0;
    reader.readBits(bit, 1);
    reader.readBits(seven, 7);
    EXPECT_EQ(1, bit);
    EXPECT_EQ(0x25, seven);
    EXPECT_TRUE(reader.isByteAligned());
    uint32_t value = 0;
    reader.readBits(value, 24);
    EXPECT_EQ(0x123456u, value);
    uint8_t nibble = 0;
    reader.readBits(nibble, 4);
    EXPECT_EQ(0xF, nibble);
    reader.readBits(value, 24);  // the bit path across bytes
    EXPECT_EQ(0x00FFF8u, value);
    EXPECT_FALSE(reader.isByteAligned());
    int16_t negative = 0;
    const uint8_t minus[] = {0xFF, 0xFE};
    MemByteStream signedStream(minus, 2);
    Reader signedReader(&signedStream, 2);
    signedReader.readBits(negative, 16);
    EXPECT_EQ(-2, negative);
    uint64_t wide = 0;
    const uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    MemByteStream wideStream(eight, 8);
    Reader wideReader(&wideStream, 8);
    EXPECT_TRUE(wideReader.readBits(wide, 64));
    EXPECT_EQ(0x0102030405060708u, wide);
    EXPECT_TRUE(wideReader.atEnd());
}

TEST(ReaderTest, LimitsFailBeforeTouchingTheSource) {
    const uint8_t bytes[16] = {};
    MemByteStream stream(bytes, 16);
    Reader outer(&stream, Reader::UNBOUNDED);
    Reader empty(&outer, 0);
    EXPECT_TRUE(empty.atEnd());
    uint8_t byte = 0;
    EXPECT_FALSE(empty.readByte(byte));
    EXPECT_FALSE(empty.good());
    EXPECT_EQ(0u, stream.position());

    Reader limited(&outer, 4);
    EXPECT_TRUE(limited.skip(4));
    EXPECT_TRUE(limited.atEnd());
    EXPECT_FALSE(limited.readByte(byte));
    EXPECT_EQ(4u, stream.position());
    EXPECT_TRUE(outer.good());

    MemByteStream ten(bytes, 10);
    EXPECT_TRUE(ten.skip(10));
    EXPECT_FALSE(ten.readByte(byte));
    EXPECT_FALSE(ten.good());
    MemByteStream wrap(bytes, 10);
    EXPECT_TRUE(wrap.skip(5));
    EXPECT_FALSE(wrap.skip(~uint64_t(0) - 2));
    EXPECT_FALSE(wrap.good());
}

TEST(DumperTest, LineFormats) {
    struct Lines : Dumper {
        void output(const std::string& line) override { text += line + "\n"; }
        std::string text;
    } dumper;
    dumper.bitsField("flags_", 1);
    const uint8_t piff[] = {0xd0, 0x8a, 0x4f, 0x18, 0x10, 0xf3, 0x4a, 0x82,
                            0xb6, 0xc8, 0x32, 0xd8, 0xab, 0xa1, 0x83, 0xd3};
    dumper.uuidField("*userType_", piff);
    uint8_t matrix[36] = {};
    matrix[1] = 1;
    matrix[17] = 1;
    matrix[32] = 0x40;
    dumper.matrixField("matrix_", matrix);
    dumper.indent();
    dumper.fourCCField("boxType_", 0x6D6F6F76);
    dumper.field("valid_", true);
    dumper.outdent();
    dumper.outdent();
    dumper.field("x", int16_t(-3));
    EXPECT_EQ(0u, dumper.level);
    EXPECT_EQ(
        "flags_: '00000000 00000000 00000000 00000001'b\n"
        "*userType_: '184F8AD0-F310-824A-B6C8-32D8ABA183D3'\n"
        "matrix_: { 0x10000,0x0,0x0,0x0,0x10000,0x0,0x0,0x0,0x40000000,}\n"
        "    boxType_: 'moov'\n"
        "    valid_: 1\n"
        "x: -3\n",
        dumper.text);
}

}  // namespace
