#include "ASN1Primitive.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "TestCredentials.h"

namespace quorvex {
namespace oxta {
namespace {

using testing::fromHex;

std::vector<unsigned char> valueOf(size_t n) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return bytes;
}

// The expected encoding: determinant bytes and value slices in order.
struct Piece {
    std::string header;  // hex
    size_t from, to;     // value bytes [from, to)
};

TEST(ASN1PrimitiveTest, OctetStringLengthDeterminants) {
    const struct {
        size_t length;
        std::vector<Piece> pieces;
    } cases[] = {
        {0, {{"00", 0, 0}}},
        {3, {{"03", 0, 3}}},
        {127, {{"7f", 0, 127}}},
        {128, {{"8080", 0, 128}}},
        {300, {{"812c", 0, 300}}},
        {16383, {{"bfff", 0, 16383}}},
        {16384, {{"c1", 0, 16384}, {"00", 16384, 16384}}},
        {16385, {{"c1", 0, 16384}, {"01", 16384, 16385}}},
        {40000, {{"c2", 0, 32768}, {"9c40", 32768, 40000}}},
        {70000, {{"c4", 0, 65536}, {"9170", 65536, 70000}}},
        {131072, {{"c4", 0, 65536}, {"c4", 65536, 131072}, {"00", 131072, 131072}}},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> value = valueOf(c.length);
        std::vector<unsigned char> expected;
        for (const Piece& piece : c.pieces) {
            const std::vector<unsigned char> header = fromHex(piece.header);
            expected.insert(expected.end(), header.begin(), header.end());
            expected.insert(expected.end(), value.begin() + long(piece.from), value.begin() + long(piece.to));
        }
        Buffer out;
        ASSERT_TRUE(OctetString(value).encode(out)) << c.length;
        EXPECT_EQ(expected, out.getBytes()) << c.length;

        for (size_t room : {0, 1, 2, 5}) {
            std::vector<unsigned char> inPlace{0xAA};
            inPlace.resize(1 + room, 0xEE);
            inPlace.insert(inPlace.end(), value.begin(), value.end());
            ASN1BlockEncodable::encodeOctetsInPlace(inPlace, 1, room);
            ASSERT_EQ(1 + expected.size(), inPlace.size()) << c.length << " " << room;
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), inPlace.begin() + 1))
                << c.length << " " << room;
        }

        OctetString back;
        Buffer in(expected);
        ASSERT_TRUE(back.decode(in)) << c.length;
        EXPECT_EQ(value, back.getValue()) << c.length;
        EXPECT_EQ(c.length, back.byteLength());
        EXPECT_EQ(0u, in.unreadSize());
    }
}

TEST(ASN1PrimitiveTest, BadDeterminantsFailAndKeepTheValue) {
    const struct {
        const char* input;
        uint32_t consumed;
    } cases[] = {
        {"036162", 3},                                            // short body: what was there is consumed
        {"80", 1},                                                // second determinant byte missing
        {"c0", 1},     {"c5", 1}, {"ff", 1}, {"", 0}, {"c1", 1},  // fragment without its bytes
    };
    for (const auto& c : cases) {
        const OctetString old(std::vector<unsigned char>{9});
        OctetString value = old;
        Buffer in(fromHex(c.input));
        EXPECT_FALSE(value.decode(in)) << c.input;
        EXPECT_EQ(old, value) << c.input;
        EXPECT_EQ(c.consumed, in.getBytes().size() - in.unreadSize()) << c.input;
    }
    OctetString empty(std::vector<unsigned char>{1});
    Buffer zero(fromHex("00"));
    EXPECT_TRUE(empty.decode(zero));
    EXPECT_TRUE(empty.getValue().empty());
}

TEST(ASN1PrimitiveTest, FixedWidthIntegers) {
    Buffer out;
    ASSERT_TRUE(UInt32(1).encode(out));
    ASSERT_TRUE(UInt32(258).encode(out));
    ASSERT_TRUE(UInt8(0xAB).encode(out));
    EXPECT_EQ("0000000100000102ab", testing::hex(out.getBytes()));

    UInt32 a, b;
    UInt8 c;
    EXPECT_TRUE(out.get(a));
    EXPECT_TRUE(out.get(b));
    EXPECT_TRUE(out.get(c));
    EXPECT_EQ(1u, a.value);
    EXPECT_EQ(258u, b.value);
    EXPECT_EQ(0xAB, c.value);
    EXPECT_FALSE(out.get(c));

    Buffer three(fromHex("010203"));
    EXPECT_FALSE(a.decode(three));
    EXPECT_EQ(3u, three.unreadSize());
}

TEST(ASN1PrimitiveTest, TextForms) {
    EXPECT_EQ("    OCTET STRING:  61:62:63\n", OctetString(testing::bytes("abc")).toString());
    EXPECT_EQ("    OCTET STRING:  (NULL)", OctetString().toString());
    EXPECT_EQ("[UInt32: 0x 00 00 00 01]", UInt32(1).toString());
    EXPECT_EQ("[UInt8: 0x ab]", UInt8(0xAB).toString());
    EXPECT_EQ("  v:  00:00:01:02\n", UInt32(258).toString("v", 80, 1, ":", 2));
}

// A block type with 4-bit units: the encoding counts units, not bytes.
class Nibbles : public ASN1BlockEncodable {
public:
    unsigned unitBits() const override { return 4; }
    unsigned unitCount() const override { return count; }
    std::string typeName() const override { return "NIBBLES"; }
    void setValue(const std::vector<unsigned char>& value) override { bytes = value; }
    std::vector<unsigned char> getValue() const override { return bytes; }
    std::vector<unsigned char> bytes;
    unsigned count = 0;
};

TEST(ASN1PrimitiveTest, BlockEncodingCountsUnits) {
    Nibbles three;
    three.bytes = {0xAB, 0xC0};
    three.count = 3;
    Buffer out;
    ASSERT_TRUE(three.encode(out));
    EXPECT_EQ("03abc0", testing::hex(out.getBytes()));
    EXPECT_EQ(2u, three.byteLength());

    Nibbles wrong;
    wrong.bytes = {0xAB};
    wrong.count = 3;  // needs two bytes
    EXPECT_FALSE(wrong.encode(out));
    EXPECT_EQ(3u, out.getBytes().size());

    Nibbles back;
    ASSERT_TRUE(back.decode(out));
    EXPECT_EQ(three.bytes, back.bytes);
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
