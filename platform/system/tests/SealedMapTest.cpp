#include "SealedMap.h"

#include <gtest/gtest.h>

#include "HexText.h"

namespace quorvex {
namespace platform {
namespace {

typedef SealedMap::Map Map;

const std::vector<unsigned char> kKey(32, 0x42);

TEST(SealedMapTest, RoundTripOfAnyBytes) {
    const Map map{{"", "empty key"},
                  {"CHECKSUM", "p6vzvXUj6krrGr5GWv5udw=="},
                  {std::string("nul\0key", 7), std::string("nul\0value", 9)},
                  {"s/line", "one\ntwo\n"},
                  {"wc", ""}};
    std::string sealed;
    ASSERT_TRUE(SealedMap::seal(map, kKey, sealed));
    Map back;
    ASSERT_TRUE(SealedMap::unseal(sealed, kKey, back));
    EXPECT_EQ(back, map);
    EXPECT_EQ(sealed.find("one\ntwo"), std::string::npos);

    // A fresh nonce per seal.
    std::string again;
    ASSERT_TRUE(SealedMap::seal(map, kKey, again));
    EXPECT_NE(again.substr(5, 12), sealed.substr(5, 12));
    EXPECT_EQ(test::hex(sealed.substr(0, 5)), "5a56534d01");
}

TEST(SealedMapTest, EveryAlteredByteIsRefused) {
    std::string sealed;
    ASSERT_TRUE(SealedMap::seal({{"k", "v"}}, kKey, sealed));
    for (size_t i = 0; i < sealed.size(); ++i) {
        std::string altered = sealed;
        altered[i] ^= 0x01;
        Map map{{"stale", "x"}};
        EXPECT_FALSE(SealedMap::unseal(altered, kKey, map)) << "byte " << i;
        EXPECT_TRUE(map.empty());
    }
    Map map;
    EXPECT_FALSE(SealedMap::unseal(sealed.substr(0, sealed.size() - 1), kKey, map));
    EXPECT_FALSE(SealedMap::unseal(sealed + "x", kKey, map));
    EXPECT_FALSE(SealedMap::unseal(sealed, std::vector<unsigned char>(32, 0x43), map));
    EXPECT_FALSE(SealedMap::unseal(sealed, std::vector<unsigned char>(16, 0x42), map));
    EXPECT_FALSE(SealedMap::unseal("", kKey, map));
    EXPECT_FALSE(SealedMap::seal({}, std::vector<unsigned char>(31), sealed));
}

TEST(SealedMapTest, EntriesAreReadStrictly) {
    struct Case {
        const char* name;
        const char* hex;
        bool ok;
    };
    const Case cases[] = {
        {"no entries", "00000000", true},
        {"one entry",
         "01000000"
         "01000000"
         "61"
         "01000000"
         "62",
         true},
        {"ascending",
         "02000000"
         "0100000061"
         "00000000"
         "0100000062"
         "00000000",
         true},
        {"descending",
         "02000000"
         "0100000062"
         "00000000"
         "0100000061"
         "00000000",
         false},
        {"duplicate",
         "02000000"
         "0100000061"
         "00000000"
         "0100000061"
         "00000000",
         false},
        {"trailing byte",
         "00000000"
         "00",
         false},
        {"value past the end",
         "01000000"
         "0100000061"
         "05000000"
         "62",
         false},
        {"huge length",
         "01000000"
         "ffffffff"
         "61",
         false},
        {"count without entries", "03000000", false},
        {"short count", "000000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> bytes = test::fromHex(c.hex);
        Map map;
        EXPECT_EQ(SealedMap::decodeEntries(std::string(bytes.begin(), bytes.end()), map), c.ok);
        if (c.ok) {
            EXPECT_EQ(test::hex(SealedMap::encodeEntries(map)), c.hex);
        }
    }
}

}  // namespace
}  // namespace platform
}  // namespace quorvex
