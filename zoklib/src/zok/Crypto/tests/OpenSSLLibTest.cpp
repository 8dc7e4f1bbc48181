#include "OpenSSLLib.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LogRecorder.h"
#include "ProcessRunner.h"

namespace quorvex {
namespace crypto {
namespace {

// Every test starts from a library that nothing has set up, and leaves it
// set up for whatever runs after it in the process.
class OpenSSLLibTest : public ::testing::Test {
protected:
    void SetUp() override { OpenSSLLib::cleanup(); }
    void TearDown() override {
        OpenSSLLib::cleanup();
        ASSERT_TRUE(OpenSSLLib::init(seed(64)).ok());
    }

    static std::vector<unsigned char> seed(size_t n) { return std::vector<unsigned char>(n, 0x5a); }

    // The warnings written while the call ran.
    template <typename F>
    static std::string warnings(F&& call) {
        return test::loggedDuring(call);
    }
};

TEST_F(OpenSSLLibTest, InitWithAFullSeedAndTwice) {
    EXPECT_TRUE(OpenSSLLib::init(seed(64)).ok());
    EXPECT_TRUE(OpenSSLLib::randomInitialized);
    ZVErr again;
    EXPECT_NE(std::string::npos, warnings([&] {
                                     again = OpenSSLLib::init(seed(64));
                                 }).find("OpenSSLLib::init_crypto() called more than once"));
    EXPECT_EQ(ZVErr_InvalidStateTransition_OpenSSLLib, again.code());
}

TEST_F(OpenSSLLibTest, ShortSeedFailsAndLeavesTheThreadStepDone) {
    OpenSSLLib::set_random_seeded(false);
    ZVErr result;
    EXPECT_NE(std::string::npos,
              warnings([&] { result = OpenSSLLib::init(seed(63)); }).find("random seed size (63) < 64"));
    EXPECT_EQ(ZVErr_BadParameter, result.code());
    EXPECT_FALSE(OpenSSLLib::randomInitialized);
    EXPECT_NE(std::string::npos, warnings([&] {
                                     result = OpenSSLLib::init(seed(64));
                                 }).find("thread_init() called more than once"));
    EXPECT_EQ(ZVErr_InvalidStateTransition_OpenSSLLib, result.code());
}

TEST_F(OpenSSLLibTest, EmptySeedIsTooShortButANullSeedIsSkipped) {
    EXPECT_EQ(ZVErr_BadParameter, OpenSSLLib::init(std::vector<unsigned char>()).code());
    OpenSSLLib::cleanup();
    OpenSSLLib::set_random_seeded(false);
    EXPECT_TRUE(OpenSSLLib::init_crypto(nullptr, 0).ok());
    EXPECT_FALSE(OpenSSLLib::randomInitialized);
    EXPECT_TRUE(OpenSSLLib::seed_random(seed(64).data(), 64).ok());
    EXPECT_TRUE(OpenSSLLib::randomInitialized);
    EXPECT_EQ(ZVErr_BadParameter, OpenSSLLib::seed_random(seed(10).data(), 10).code());
}

TEST_F(OpenSSLLibTest, StepsRefuseTheWrongOrder) {
    ZVErr result;
    EXPECT_NE(std::string::npos, warnings([&] { result = OpenSSLLib::init_ssl(); })
                                     .find("OpenSSLLib::init_ssl() called without first calling "
                                           "OpenSSLLib::init_crypto()"));
    EXPECT_EQ(ZVErr_Uninitialized, result.code());

    ASSERT_TRUE(OpenSSLLib::init(seed(64)).ok());
    EXPECT_NE(std::string::npos, warnings([&] { result = OpenSSLLib::cleanup_crypto(); })
                                     .find("OpenSSLLib::cleanup_crypto() called without first calling "
                                           "OpenSSLLib::cleanup_ssl()"));
    EXPECT_EQ(ZVErr_InvalidStateTransition_OpenSSLLib, result.code());
    EXPECT_EQ(ZVErr_InvalidStateTransition_OpenSSLLib, OpenSSLLib::init_ssl().code());  // still ready

    EXPECT_TRUE(OpenSSLLib::cleanup_ssl().ok());
    EXPECT_TRUE(OpenSSLLib::cleanup_crypto().ok());
    EXPECT_TRUE(OpenSSLLib::init(seed(64)).ok());
}

TEST_F(OpenSSLLibTest, CleanupInAnyStateAllowsAnotherInit) {
    OpenSSLLib::cleanup();
    EXPECT_TRUE(OpenSSLLib::init(seed(64)).ok());
    OpenSSLLib::cleanup();
    EXPECT_TRUE(OpenSSLLib::init(seed(128)).ok());
    // OpenSSL still works after a take-down and a new set-up.
    unsigned char mac[64];
    EXPECT_EQ(20u, hmacSha1("k", "d", mac));
}

TEST(OpenSSLLibPemTest, ReadsObjectsOfTheAskedType) {
    const auto key =
        test::runCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"});
    ASSERT_EQ(0, key.exitCode);
    std::string certs;
    for (const char* cn : {"/CN=one", "/CN=two"}) {
        const auto cert = test::runCommand(
            {"openssl", "req", "-x509", "-key", "/dev/stdin", "-subj", cn, "-days", "1"}, key.output);
        ASSERT_EQ(0, cert.exitCode);
        certs += cert.output;
    }
    const std::string text = certs + key.output;

    std::vector<void*> list{nullptr};  // earlier entries stay in front
    EXPECT_TRUE(
        OpenSSLLib::readPemObjects(text.data(), long(text.size()), &list, OpenSSLLib::Certificates).ok());
    ASSERT_EQ(3u, list.size());
    char name[64];
    X509_NAME_oneline(X509_get_subject_name(static_cast<X509*>(list[1])), name, sizeof name);
    EXPECT_STREQ("/CN=one", name);
    X509_NAME_oneline(X509_get_subject_name(static_cast<X509*>(list[2])), name, sizeof name);
    EXPECT_STREQ("/CN=two", name);
    for (size_t i = 1; i < list.size(); ++i) OpenSSLLib::freePemObject(list[i], OpenSSLLib::Certificates);
    EXPECT_EQ(0u, ERR_peek_error());

    std::vector<void*> keys;
    EXPECT_TRUE(
        OpenSSLLib::readPemObjects(text.data(), long(text.size()), &keys, OpenSSLLib::PrivateKeys).ok());
    ASSERT_EQ(1u, keys.size());
    EXPECT_EQ(EVP_PKEY_RSA, EVP_PKEY_get_base_id(static_cast<EVP_PKEY*>(keys[0])));
    OpenSSLLib::freePemObject(keys[0], OpenSSLLib::PrivateKeys);

    std::vector<void*> none;
    EXPECT_TRUE(OpenSSLLib::readPemObjects(text.data(), long(text.size()), &none, 2).ok());
    EXPECT_TRUE(OpenSSLLib::readPemObjects(text.data(), 0, &none, OpenSSLLib::Certificates).ok());
    EXPECT_TRUE(OpenSSLLib::readPemObjects(nullptr, 10, &none, OpenSSLLib::Certificates).ok());
    EXPECT_TRUE(none.empty());
    OpenSSLLib::freePemObject(nullptr, 5);
}

TEST(OpenSSLLibHmacTest, HmacSha1) {
    unsigned char mac[64];
    // RFC 2104's construction under the empty key, and RFC 2202 case 2.
    ASSERT_EQ(20u, hmacSha1("", "abc", mac));
    const std::vector<unsigned char> empty(mac, mac + 20);
    ASSERT_EQ(20u, hmacSha1("Jefe", "what do ya want for nothing?", mac));
    const unsigned char rfc2202[] = {0xef, 0xfc, 0xdf, 0x6a, 0xe5, 0xeb, 0x2f, 0xa2, 0xd2, 0x74,
                                     0x16, 0xd5, 0xf1, 0x84, 0xdf, 0x9c, 0x25, 0x9a, 0x7c, 0x79};
    EXPECT_EQ(0, memcmp(rfc2202, mac, 20));
    const auto python =
        test::runPython("import hmac,hashlib; print(hmac.new(b'', b'abc', hashlib.sha1).hexdigest())");
    std::string hex;
    for (unsigned char b : empty) {
        char two[3];
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    EXPECT_EQ(python.output, hex + "\n");
}

// Each thread keeps its context keyed with the last key: a change of key,
// a key again, the empty key after another and threads of their own all
// give python's digests.
TEST(OpenSSLLibHmacTest, KeysChangingAndThreadsGiveTheSameDigests) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Jefe", "what do ya want for nothing?"},
        {"Jefe", "what do ya want for nothing?"},
        {"another key", "data"},
        {"", "abc"},
        {"Jefe", "x"},
        {std::string(100, 'k'), "long key"},
    };
    std::string script = "import hmac,hashlib\n";
    for (const auto& c : cases)
        script += "print(hmac.new(b'" + c.first + "', b'" + c.second + "', hashlib.sha1).hexdigest())\n";
    const auto python = test::runPython(script);
    ASSERT_EQ(0, python.exitCode);
    auto digests = [&cases] {
        std::string lines;
        for (const auto& c : cases) {
            unsigned char mac[20];
            if (hmacSha1(c.first, c.second, mac) != 20u) return std::string("failed");
            for (unsigned char b : mac) {
                char two[3];
                snprintf(two, sizeof two, "%02x", b);
                lines += two;
            }
            lines += "\n";
        }
        return lines;
    };
    EXPECT_EQ(python.output, digests());
    std::vector<std::string> fromThreads(3);
    std::vector<std::thread> threads;
    for (std::string& result : fromThreads) threads.emplace_back([&result, &digests] { result = digests(); });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& result : fromThreads) EXPECT_EQ(python.output, result);
}

}  // namespace
}  // namespace crypto
}  // namespace quorvex
