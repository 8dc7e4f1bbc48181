#ifndef QUORVEX_TEST_SEEDEDOPENSSL_H
#define QUORVEX_TEST_SEEDEDOPENSSL_H

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "OpenSSLLib.h"

namespace quorvex {
namespace test {

// The application seeds and sets up OpenSSL before anything uses it; so
// does every test program that registers this environment once:
//   ::testing::AddGlobalTestEnvironment(new test::SeededOpenSSL)
class SeededOpenSSL : public ::testing::Environment {
public:
    void SetUp() override {
        std::vector<unsigned char> seed(64);
        std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(seed.data()), 64);
        ASSERT_TRUE(crypto::OpenSSLLib::init(seed).ok());
    }
};

}  // namespace test
}  // namespace quorvex

#endif
