#include "Random.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <set>

#include "OpenSSLLib.h"

namespace quorvex {
namespace base {
namespace {

TEST(RandomTest, RefusesAnUnseededGenerator) {
    EXPECT_DEATH(
        {
            crypto::OpenSSLLib::randomInitialized = false;
            Random::next(16);
        },
        "OpenSSL Error: zoklib/src/base/Random:31:next\n    'Random must be initialized before use'");
}

// OpenSSL 3 reports a failed draw as 0 or as -1: both end the process, and
// neither hands out the untouched buffer as random bytes.
int failWithZero(unsigned char*, int) {
    return 0;
}
int failWithMinusOne(unsigned char*, int) {
    return -1;
}

// The failing generator goes in through OpenSSL's method table, which
// OpenSSL 3 still honours but marks as deprecated. The warning is silenced
// here alone: the file shares its translation unit with other tests.
void installGenerator(const RAND_METHOD* method) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    RAND_set_rand_method(method);
#pragma GCC diagnostic pop
}

TEST(RandomTest, AnyAnswerButOneFromTheGeneratorIsFatal) {
    for (auto bytes : {failWithZero, failWithMinusOne}) {
        EXPECT_DEATH(
            {
                static RAND_METHOD failing = {};
                failing.bytes = bytes;
                failing.pseudorand = bytes;
                crypto::OpenSSLLib::randomInitialized = true;
                installGenerator(&failing);
                Random::next(16);
            },
            "OpenSSL Error: zoklib/src/base/Random:35:next\n    'RAND_bytes'");
    }
}

TEST(RandomTest, BytesOnceSeeded) {
    crypto::OpenSSLLib::cleanup();
    ASSERT_TRUE(crypto::OpenSSLLib::init(std::vector<unsigned char>(64, 0x42)).ok());
    EXPECT_TRUE(Random::next(0).empty());
    EXPECT_TRUE(Random::next(-1).empty());
    std::set<std::vector<uint8_t>> draws;
    for (int i = 0; i < 8; ++i) {
        const std::vector<uint8_t> bytes = Random::next(32);
        EXPECT_EQ(32u, bytes.size());
        draws.insert(bytes);
    }
    EXPECT_EQ(8u, draws.size());
    // Every byte value turns up in a large draw.
    const std::vector<uint8_t> large = Random::next(1 << 16);
    EXPECT_EQ(256u, std::set<uint8_t>(large.begin(), large.end()).size());
}

}  // namespace
}  // namespace base
}  // namespace quorvex
