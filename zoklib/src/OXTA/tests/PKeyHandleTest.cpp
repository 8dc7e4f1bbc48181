// PrivKey, PubKey and the OpenSSLPKey they share.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "PrivKey.h"
#include "ProcessRunner.h"
#include "PubKey.h"
#include "TempDir.h"
#include "TestCredentials.h"

namespace quorvex {
namespace oxta {
namespace {

using testing::ecKey;
using testing::rsaKey;

std::shared_ptr<EVP_PKEY> readKey(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

TEST(PKeyHandleTest, RsaKeysLoadFromTextFileAndBio) {
    const auto priv = PrivKey::loadFromPEMStr(rsaKey(1024).privatePem);
    ASSERT_TRUE(priv);
    EXPECT_EQ(PKAlgo::rsa(), priv->getAlgo());
    const auto pub = PubKey::loadFromPEMStr(rsaKey(1024).publicPem);
    ASSERT_TRUE(pub);
    EXPECT_EQ(PKAlgo::rsa().get(), pub->getAlgo().get());

    test::TempDir dir;
    const auto fromFile = PubKey::loadFromPEMFile(dir.write("pub.pem", rsaKey(1024).publicPem));
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(*pub, *fromFile);
}

TEST(PKeyHandleTest, Comparison) {
    const auto a = PubKey::loadFromPEMStr(rsaKey(1024).publicPem);
    const auto b = PubKey::loadFromPEMStr(rsaKey(1024).publicPem);
    const auto other = PubKey::loadFromPEMStr(rsaKey(2048).publicPem);
    EXPECT_TRUE(*a == *a);
    EXPECT_TRUE(*a == *b);
    EXPECT_TRUE(*a != *other);

    PubKey copy = *other;
    copy = *a;
    EXPECT_EQ(copy.opensslKey().get(), a->opensslKey().get());
    EXPECT_TRUE(copy == *a);

    // A private key and its own public key hold the same public components.
    const auto priv = OpenSSLPKey::create(readKey(rsaKey(1024).privatePem).get());
    EXPECT_TRUE(*priv == *a->opensslKey());
}

TEST(PKeyHandleTest, BadTextWritesTheReportAndGivesNone) {
    const struct {
        const char* what;
        std::string text;
        bool reported;
    } cases[] = {
        {"empty", "", true},
        {"damaged", "-----BEGIN PRIVATE KEY-----\nAAAA@@@@\n-----END PRIVATE KEY-----\n", true},
        {"the other half", rsaKey(1024).publicPem, true},
        {"an EC key", ecKey().privatePem, false},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(PrivKey::loadFromPEMStr(c.text)) << c.what;
        const std::string report = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.reported, report.find("'PEM_read_bio_PrivateKey() in PrivKey::loadFromPEMBIO()'") !=
                                  std::string::npos)
            << c.what << report;
    }
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(PubKey::loadFromPEMFile("/nonexistent/key.pem"));
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("PubKey::loadFromPEMBIO()"));
    EXPECT_FALSE(PubKey::loadFromPEMStr(ecKey().publicPem));
}

TEST(PKeyHandleTest, EncryptedKeysFailWithoutPrompting) {
    const auto encrypted =
        test::runCommand({"openssl", "pkey", "-aes128", "-passout", "pass:secret"}, rsaKey(1024).privatePem);
    ASSERT_EQ(0, encrypted.exitCode);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(PrivKey::loadFromPEMStr(encrypted.output));
    ::testing::internal::GetCapturedStderr();
}

TEST(PKeyHandleTest, OpenSSLPKeyMakesItsOwnDuplicate) {
    const auto key = readKey(rsaKey(1024).privatePem);
    const auto a = OpenSSLPKey::create(key.get()), b = OpenSSLPKey::create(key.get());
    EXPECT_EQ(PKAlgo::rsa().get(), a->getAlgo().get());
    EXPECT_NE(a->get(), key.get());
    EXPECT_NE(a->get(), b->get());
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(OpenSSLPKey::create(readKey(ecKey().privatePem).get()));
    // The RSA key to sign with is the key itself; a key of another type has
    // none.
    EXPECT_EQ(a->get(), a->rsaKey().get());
    EXPECT_FALSE(OpenSSLPKey(readKey(ecKey().privatePem)).rsaKey());
    EXPECT_EQ("Unknown algo, bad pkey", OpenSSLPKey::print(readKey(ecKey().privatePem).get(), 0));

    const auto other = OpenSSLPKey::create(readKey(rsaKey(2048).privatePem).get());
    *b = *other;
    EXPECT_TRUE(*b == *other);
    EXPECT_NE(b->get(), other->get());
}

TEST(PKeyHandleTest, TextFormsShowNoPrivatePart) {
    const auto priv = PrivKey::loadFromPEMStr(rsaKey(1024).privatePem);
    const std::string text = priv->toString();
    EXPECT_EQ(0u, text.find("    Private-Key (RSA):\n        ")) << text;
    EXPECT_NE(std::string::npos, text.find("Modulus:"));
    EXPECT_NE(std::string::npos, text.find("Exponent: 65537"));
    for (const char* secret : {"privateExponent", "prime1", "prime2", "exponent1", "coefficient"})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
    EXPECT_EQ(0u, priv->opensslKey()->toString().find("    OpenSSL-PKEY (RSA):\n        "));
    EXPECT_EQ(0u, PubKey::loadFromPEMStr(rsaKey(1024).publicPem)->toString().find("    Public-Key (RSA):\n"));
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
