// Signature records and the signature processor.
#include <gtest/gtest.h>

#include "Base64.h"
#include "PKSignatureProcessor.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestCredentials.h"

namespace quorvex {
namespace oxta {
namespace {

using testing::bytes;
using testing::rsaKey;

std::shared_ptr<const PrivKey> privateKey(int bits) {
    return PrivKey::loadFromPEMStr(rsaKey(bits).privatePem);
}
std::shared_ptr<const PubKey> publicKey(int bits) {
    return PubKey::loadFromPEMStr(rsaKey(bits).publicPem);
}

std::vector<unsigned char> sample() {
    std::vector<unsigned char> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13 + 5);
    return data;
}

TEST(PKSignatureTest, SignaturesEqualOpensslDgstAndVerifyThere) {
    test::TempDir dir;
    for (int bits : {1024, 2048}) {
        const std::string keyPath = dir.write("key" + std::to_string(bits), rsaKey(bits).privatePem);
        const std::string pubPath = dir.write("pub" + std::to_string(bits), rsaKey(bits).publicPem);
        for (const auto& data : {std::vector<unsigned char>(), sample()}) {
            const auto signature = PKSignatureProcessor::signData(privateKey(bits), data);
            ASSERT_TRUE(signature);
            const auto reference = test::runCommand({"openssl", "dgst", "-sha1", "-sign", keyPath},
                                                    std::string(data.begin(), data.end()));
            ASSERT_EQ(0, reference.exitCode);
            EXPECT_EQ(bytes(reference.output), signature->getSignature()) << bits;

            const std::string sigPath = dir.path() + "/sig";
            dir.write("sig", std::string(reference.output));
            const auto verified =
                test::runCommand({"openssl", "dgst", "-sha1", "-verify", pubPath, "-signature", sigPath},
                                 std::string(data.begin(), data.end()));
            EXPECT_EQ("Verified OK\n", verified.output);
        }
    }
}

TEST(PKSignatureTest, RecordLayoutAndRoundTrip) {
    const struct {
        int bits;
        const char* head;
        size_t total;
    } cases[] = {{1024, "018080", 131}, {2048, "018100", 259}};
    for (const auto& c : cases) {
        const auto signature = PKSignatureProcessor::signData(privateKey(c.bits), sample());
        const std::vector<unsigned char> record = signature->toBytes();
        ASSERT_EQ(c.total, record.size());
        EXPECT_EQ(c.head, testing::hex(std::vector<unsigned char>(record.begin(), record.begin() + 3)));
        EXPECT_EQ(base::Base64::encodeBytes(record), signature->toBase64());

        std::vector<unsigned char> withTrailer = record;
        withTrailer.push_back(0x42);
        for (const auto& input : {record, withTrailer}) {
            const auto back = PKSignature::decode(input);
            ASSERT_TRUE(back);
            EXPECT_EQ(1, back->getVersion().value);
            EXPECT_EQ(signature->getSignature(), back->getSignature());
        }
    }
}

TEST(PKSignatureTest, BadRecordsDecodeToNone) {
    const std::vector<unsigned char> record =
        PKSignatureProcessor::signData(privateKey(1024), sample())->toBytes();
    std::vector<unsigned char> version2 = record;
    version2[0] = 2;
    const std::vector<unsigned char> truncated(record.begin(), record.end() - 1);
    for (const auto& bad : {std::vector<unsigned char>(), version2, truncated, std::vector<unsigned char>{1},
                            std::vector<unsigned char>{1, 0x80}})
        EXPECT_FALSE(PKSignature::decode(bad)) << testing::hex(bad);
}

TEST(PKSignatureTest, VerifyFailsForAnyChange) {
    const auto key = publicKey(1024);
    const std::vector<unsigned char> data = sample();
    const std::shared_ptr<const PKSignature> signature =
        PKSignatureProcessor::signData(privateKey(1024), data);
    EXPECT_TRUE(PKSignatureProcessor::verifyData(signature, key, data));

    std::vector<unsigned char> changedData = data;
    changedData[100] ^= 1;
    EXPECT_FALSE(PKSignatureProcessor::verifyData(signature, key, changedData));

    for (size_t at : {size_t(0), size_t(64), size_t(127)}) {
        std::vector<unsigned char> raw = signature->getSignature();
        raw[at] ^= 0x10;
        const std::shared_ptr<const PKSignature> tampered =
            PKSignature::create(raw, PKSignatureAlgo::sha1WithRsa());
        EXPECT_FALSE(PKSignatureProcessor::verifyData(tampered, key, data)) << at;
    }
    std::vector<unsigned char> shortened = signature->getSignature();
    shortened.pop_back();
    EXPECT_FALSE(PKSignatureProcessor::verifyData(
        PKSignature::create(shortened, PKSignatureAlgo::sha1WithRsa()), key, data));
    EXPECT_FALSE(PKSignatureProcessor::verifyData(signature, publicKey(2048), data));
}

TEST(PKSignatureTest, ProcessorModes) {
    const auto priv = privateKey(1024);
    const auto pub = publicKey(1024);
    const std::vector<unsigned char> data = sample();

    auto fresh = PKSignatureProcessor::create();
    EXPECT_EQ("Uninitialized", PKSignatureProcessor::modeName(fresh->mode()));
    EXPECT_FALSE(fresh->sign());
    EXPECT_FALSE(fresh->verify(PKSignatureProcessor::signData(priv, data)));

    auto signer = PKSignatureProcessor::create();
    ASSERT_TRUE(signer->initSign(priv));
    EXPECT_FALSE(signer->verify(PKSignatureProcessor::signData(priv, data)));

    auto verifier = PKSignatureProcessor::create();
    ASSERT_TRUE(verifier->initVerify(pub));
    EXPECT_FALSE(verifier->sign());

    // Data fed before the init is signed too.
    auto early = PKSignatureProcessor::create();
    early->update(std::vector<unsigned char>(data.begin(), data.begin() + 10));
    ASSERT_TRUE(early->initSign(priv));
    early->update(std::vector<unsigned char>(data.begin() + 10, data.end()));
    const std::shared_ptr<const PKSignature> signature = early->sign();
    EXPECT_TRUE(PKSignatureProcessor::verifyData(signature, pub, data));

    // A key of another algorithm: false, but the mode has changed.
    const auto otherAlgo = std::make_shared<const PKSignatureAlgo>(crypto::DigestAlgo::sha1(),
                                                                   std::make_shared<const PKAlgo>("DSA"));
    auto mismatched = PKSignatureProcessor::create(otherAlgo);
    EXPECT_FALSE(mismatched->initSign(priv));
    EXPECT_EQ(PKSignatureProcessor::SignatureCreation, mismatched->mode());
    EXPECT_FALSE(mismatched->sign());
    EXPECT_FALSE(mismatched->initSign(nullptr));
    EXPECT_EQ("Unknown signature mode", PKSignatureProcessor::modeName(7));
    EXPECT_FALSE(PKSignature::create(signature->getSignature(), otherAlgo));
}

TEST(PKSignatureTest, VerifyWithACertificateKey) {
    const auto pem = testing::makeCertificate(testing::CertificateRequest{{"signer"}}).pem;
    const auto cert = X509Cert::loadFromPEMStr(pem);
    auto verifier = PKSignatureProcessor::create();
    EXPECT_TRUE(verifier->initVerify(*cert));
    EXPECT_EQ(PKSignatureProcessor::SignatureVerification, verifier->mode());
}

TEST(PKSignatureTest, TextForm) {
    const auto signature = PKSignatureProcessor::signData(privateKey(1024), sample());
    EXPECT_EQ(0u, signature->toString().find("    Public-Key-Signature (Version 0x01, SHA1withRSA):\n"));
    EXPECT_EQ("SHA1withRSA", PKSignatureAlgo::sha1WithRsa()->getName());
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
