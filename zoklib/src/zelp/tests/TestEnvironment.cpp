// What the application sets up before any control-protocol exchange, done
// once for this test program: OpenSSL, seeded.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "OpenSSLLib.h"

namespace {

class SeededOpenSSL : public ::testing::Environment {
public:
    void SetUp() override {
        std::vector<unsigned char> seed(64);
        std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(seed.data()), 64);
        ASSERT_TRUE(quorvex::crypto::OpenSSLLib::init(seed).ok());
    }
};

::testing::Environment* const seededOpenSSL = ::testing::AddGlobalTestEnvironment(new SeededOpenSSL);

}  // namespace
