#include "ClientKeys.h"

#include <gtest/gtest.h>

#include "LogRecorder.h"
#include "ProcessRunner.h"
#include "TestCredentials.h"

namespace quorvex {
namespace oxta {
namespace {

using testing::hex;

std::string sha384(const std::vector<unsigned char>& bytes) {
    const auto result =
        test::runPython("import hashlib,sys; print(hashlib.sha384(sys.stdin.buffer.read()).hexdigest())",
                        std::string(bytes.begin(), bytes.end()));
    return result.output.substr(0, 96);
}

template <typename F>
std::string logged(F&& call) {
    return test::loggedDuring(call);
}

TEST(ClientKeysTest, KeysAreTheSplitSha384OfTheSecret) {
    for (size_t size : {size_t(48), size_t(128)}) {
        std::vector<unsigned char> secret(size);
        for (size_t i = 0; i < size; ++i) secret[i] = static_cast<unsigned char>(i ^ 0x5c);
        const auto keys = ClientKeys::fromSharedSecret(secret);
        ASSERT_TRUE(keys);
        const std::string digest = sha384(secret);
        EXPECT_EQ(digest.substr(0, 32), hex(keys->kce));
        EXPECT_EQ(digest.substr(32), hex(keys->kch));
    }
}

TEST(ClientKeysTest, ShortSecretsAndIdentitiesGiveNone) {
    std::shared_ptr<ClientKeys> keys;
    EXPECT_NE(std::string::npos, logged([&] {
                                     keys = ClientKeys::fromSharedSecret(std::vector<unsigned char>(47, 1));
                                 }).find("shared secret too small"));
    EXPECT_FALSE(keys);
    EXPECT_NE(std::string::npos, logged([&] {
                                     keys = ClientKeys::fromIdentity("12345678");
                                 }).find("ShopperID/esn length (8) < 9"));
    EXPECT_FALSE(keys);
    keys = ClientKeys::fromIdentity("123456789");
    ASSERT_TRUE(keys);
    EXPECT_EQ(sha384(testing::bytes("123456789")).substr(0, 32), hex(keys->kce));
}

TEST(ClientKeysTest, Equality) {
    const std::vector<unsigned char> secret(64, 9);
    const auto a = ClientKeys::fromSharedSecret(secret), b = ClientKeys::fromSharedSecret(secret);
    EXPECT_TRUE(*a == *b);
    EXPECT_TRUE(*a == *a);
    b->kch[31] ^= 1;
    EXPECT_TRUE(*a != *b);
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
