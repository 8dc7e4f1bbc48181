#include "DHPubKey.h"

#include <gtest/gtest.h>

#include "Base64.h"
#include "TestCredentials.h"

namespace quorvex {
namespace oxta {
namespace {

using testing::hex;

// A Diffie-Hellman object with a given public value.
class FixedValue : public crypto::IDiffieHellman {
public:
    explicit FixedValue(std::vector<unsigned char> value) : value_(std::move(value)) {}
    void computeSharedSecret(const std::vector<unsigned char>&) override {}
    std::vector<unsigned char> getPublicKey() const override { return value_; }
    int getVersion() const override { return 1; }

private:
    std::vector<unsigned char> value_;
};

std::vector<unsigned char> value(size_t leadingZeros, size_t significant) {
    std::vector<unsigned char> bytes(leadingZeros, 0);
    for (size_t i = 0; i < significant; ++i) bytes.push_back(static_cast<unsigned char>(i + 1));
    return bytes;
}

std::vector<unsigned char> encoded(const std::vector<unsigned char>& publicValue, ZVErr& result) {
    std::vector<unsigned char> out{'x'};
    result = encodeDHPublicKey(DiffieHellmanWrapper(std::make_shared<FixedValue>(publicValue)), out);
    return out;
}

std::vector<unsigned char> record(uint32_t version, const std::vector<unsigned char>& key) {
    Buffer out;
    UInt32(version).encode(out);
    OctetString(key).encode(out);
    return base::Base64::encodeBytes(out.getBytes());
}

TEST(DHPubKeyTest, DeviceRecordLayout) {
    ZVErr result;
    const auto text = encoded(value(0, 128), result);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(180u, text.size());
    const auto bytes = base::Base64::decodeBytes(text);
    ASSERT_EQ(135u, bytes.size());
    EXPECT_EQ("00000003808100" + hex(value(0, 128)), hex(bytes));

    // Two leading zero bytes and 126 significant ones: three zeros in front.
    const auto shorter = base::Base64::decodeBytes(encoded(value(2, 126), result));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(
        "00000003"
        "8081"
        "000000" +
            hex(value(0, 126)),
        hex(shorter));
}

TEST(DHPubKeyTest, UnusableLocalValuesLeaveTheOutputAlone) {
    for (const auto& bad : {value(0, 129), value(3, 129), std::vector<unsigned char>()}) {
        ZVErr result;
        EXPECT_EQ(std::vector<unsigned char>{'x'}, encoded(bad, result));
        EXPECT_EQ(ZVErr_Crypto_DHBadKey, result.code());
    }
}

TEST(DHPubKeyTest, ReadsVersionsTwoAndThree) {
    std::vector<unsigned char> key;
    ASSERT_TRUE(decodeDHPublicKey(key, record(2, value(0, 128))).ok());
    EXPECT_EQ("00" + hex(value(0, 128)), hex(key));
    ASSERT_TRUE(decodeDHPublicKey(key, record(3, value(0, 129))).ok());
    EXPECT_EQ(value(0, 129), key);

    // Bytes after the key are ignored.
    auto withTrailer = base::Base64::decodeBytes(record(3, value(0, 129)));
    withTrailer.push_back(0x55);
    ASSERT_TRUE(decodeDHPublicKey(key, base::Base64::encodeBytes(withTrailer)).ok());
}

TEST(DHPubKeyTest, BadRecordsFailWithDHBadKey) {
    auto truncated = base::Base64::decodeBytes(record(3, value(0, 129)));
    truncated.pop_back();
    const std::vector<unsigned char> cases[] = {
        record(3, value(0, 128)),
        record(2, value(0, 130)),
        record(1, value(0, 129)),
        record(4, value(0, 129)),
        {},
        testing::bytes("!!!!"),
        base::Base64::encodeBytes(truncated),
        base::Base64::encodeBytes({0, 0, 3}),
    };
    for (const auto& text : cases) {
        std::vector<unsigned char> key{'k'};
        EXPECT_EQ(ZVErr_Crypto_DHBadKey, decodeDHPublicKey(key, text).code())
            << std::string(text.begin(), text.end());
        EXPECT_EQ(std::vector<unsigned char>{'k'}, key);
    }
}

TEST(DHPubKeyTest, RoundTripWithARealKeyPair) {
    const auto dh = std::make_shared<crypto::DiffieHellman>("");
    const DiffieHellmanWrapper wrapper(dh);
    EXPECT_EQ(1, dhVersion(wrapper));
    std::vector<unsigned char> text, key;
    ASSERT_TRUE(encodeDHPublicKey(wrapper, text).ok());
    ASSERT_TRUE(decodeDHPublicKey(key, text).ok());
    const auto own = dh->getPublicKey();
    ASSERT_EQ(129u, key.size());
    EXPECT_EQ(own, std::vector<unsigned char>(key.end() - long(own.size()), key.end()));
}

TEST(DHPubKeyTest, TextAndEncodeOfOtherVersions) {
    const auto created = DHPubKey::create(value(0, 128));
    EXPECT_EQ(0u, created->toString().find("    Diffie-Hellman-Public-Key (Version 0x3):\n        00:01:02"));
    Buffer out;
    EXPECT_FALSE(DHPubKey(value(0, 4), UInt32(4)).encode(out));
    EXPECT_EQ(0u, out.getBytes().size());
    EXPECT_FALSE(created->decode(out));
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
