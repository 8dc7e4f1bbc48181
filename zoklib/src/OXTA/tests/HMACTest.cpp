#include "HMAC.h"

#include <gtest/gtest.h>

#include "Base64.h"
#include "TestCredentials.h"

namespace quorvex {
namespace oxta {
namespace {

using testing::bytes;
using testing::fromHex;
using testing::hex;

struct Vector {
    std::vector<unsigned char> key, data;
    std::string mac;  // hex, possibly truncated
};

// RFC 4231 (HMAC-SHA-256).
std::vector<Vector> rfc4231() {
    return {
        {std::vector<unsigned char>(20, 0x0b), bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytes("Jefe"), bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<unsigned char>(20, 0xaa), std::vector<unsigned char>(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<unsigned char>(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::vector<unsigned char>(20, 0x0c), bytes("Test With Truncation"),
         "a3b6167473100ee06e0c796c2955552b"},
        {std::vector<unsigned char>(131, 0xaa),
         bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::vector<unsigned char>(131, 0xaa),
         bytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
               "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
}

// RFC 2202 (HMAC-SHA-1).
std::vector<Vector> rfc2202() {
    return {
        {std::vector<unsigned char>(20, 0x0b), bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {bytes("Jefe"), bytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<unsigned char>(20, 0xaa), std::vector<unsigned char>(50, 0xdd),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<unsigned char>(50, 0xcd),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::vector<unsigned char>(20, 0x0c), bytes("Test With Truncation"),
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::vector<unsigned char>(80, 0xaa),
         bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::vector<unsigned char>(80, 0xaa),
         bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
}

void checkVectors(const std::vector<Vector>& vectors, const std::shared_ptr<const crypto::DigestAlgo>& digest,
                  size_t macSize) {
    for (const Vector& v : vectors) {
        HMAC hmac(v.key, digest);
        // Twice through the same object: reset brings back the key.
        for (int round = 0; round < 2; ++round) {
            hmac.reset();
            hmac.update(v.data.data(), v.data.size() / 2);
            hmac.update(std::vector<unsigned char>(v.data.begin() + long(v.data.size() / 2), v.data.end()));
            const std::vector<unsigned char> mac = hmac.final();
            EXPECT_EQ(macSize, mac.size());
            EXPECT_EQ(v.mac, hex(mac).substr(0, v.mac.size())) << hex(v.key);
        }
    }
}

TEST(HMACTest, Sha256MatchesRfc4231) {
    checkVectors(rfc4231(), crypto::DigestAlgo::sha256(), 32);
}

TEST(HMACTest, Sha1MatchesRfc2202) {
    checkVectors(rfc2202(), crypto::DigestAlgo::sha1(), 20);
}

TEST(HMACTest, DefaultDigestIsSha256AndComputeBase64Repeats) {
    const Vector v = rfc4231()[1];
    HMAC hmac(v.key);
    const std::vector<unsigned char> text = hmac.computeBase64(v.data);
    EXPECT_EQ(44u, text.size());
    EXPECT_EQ(text, hmac.computeBase64(v.data.data(), v.data.size()));
    EXPECT_EQ(v.mac, hex(base::Base64::decodeBytes(text)));
}

TEST(HMACTest, EmptyKeyIsAKey) {
    // HMAC-SHA-256 of nothing under the empty key.
    HMAC hmac({});
    EXPECT_EQ("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad", hex(hmac.final()));
    hmac.init();
    EXPECT_EQ("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad", hex(hmac.final()));
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
