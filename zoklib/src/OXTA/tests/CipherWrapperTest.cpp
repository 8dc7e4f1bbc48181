// Cipher envelopes and encryption types, checked against a python3 peer
// written from the wire format (tests/peers/cipher_envelope.py).
#include "CipherWrapper.h"

#include <gtest/gtest.h>

#include "Cipher.h"
#include "EncryptionType.h"
#include "ProcessRunner.h"
#include "TestCredentials.h"
#include "TestPaths.h"

namespace quorvex {
namespace oxta {
namespace {

using testing::fromHex;
using testing::hex;

const std::vector<unsigned char> kFipsKey = fromHex("2b7e151628aed2a6abf7158809cf4f3c");

std::vector<unsigned char> payloadOf(size_t n) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 11 + 3);
    return bytes;
}

test::CommandResult peer(const std::vector<std::string>& args, const std::vector<unsigned char>& input) {
    std::vector<std::string> argv{ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/cipher_envelope.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runCommand(argv, std::string(input.begin(), input.end()));
}

std::unique_ptr<crypto::ICipherContext> contextFor(int version) {
    if (version == 0) return std::make_unique<NullCipher>();
    return std::make_unique<SoftwareKeyCipher>(
        version == 1 ? CipherSpec::aes128Ecb() : CipherSpec::aes128Cbc(), kFipsKey);
}

std::vector<unsigned char> unwrap(const std::vector<unsigned char>& envelope,
                                  crypto::ICipherContext& cipher) {
    return CipherWrapper::unwrap(envelope.data(), envelope.size(), cipher);
}

class CipherWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        EncryptionType::resetAllowed();
        EncryptionType::initAllowed();
        for (const auto& type : {EncryptionType::none(), EncryptionType::test(), EncryptionType::full()})
            EncryptionType::setAllowed(type, true);
    }
};

TEST_F(CipherWrapperTest, OurEnvelopesDecodeInThePeerAndTheirsInOurs) {
    const std::shared_ptr<const CipherWrapper> wrappers[] = {CipherWrapper::null(), CipherWrapper::test(),
                                                             CipherWrapper::full()};
    for (int version = 0; version < 3; ++version) {
        const auto cipher = contextFor(version);
        for (size_t size :
             {size_t(0), size_t(1), size_t(16), size_t(100), size_t(16383), size_t(16384), size_t(70000)}) {
            const std::vector<unsigned char> payload = payloadOf(size);
            const std::vector<unsigned char> envelope = wrappers[version]->wrap(payload, *cipher);
            ASSERT_FALSE(envelope.empty());
            EXPECT_EQ(version, envelope[0]);
            const auto decoded = peer({"unwrap", hex(kFipsKey)}, envelope);
            ASSERT_EQ(0, decoded.exitCode) << version << " " << size;
            EXPECT_EQ(hex(payload), decoded.output) << version << " " << size;

            const auto theirs = peer({"wrap", std::to_string(version), hex(kFipsKey)}, payload);
            ASSERT_EQ(0, theirs.exitCode);
            EXPECT_EQ(payload, unwrap(fromHex(theirs.output), *cipher)) << version << " " << size;
        }
    }
}

TEST_F(CipherWrapperTest, LayoutExamples) {
    NullCipher none;
    EXPECT_EQ("0003616263", hex(CipherWrapper::null()->wrap(testing::bytes("abc"), none)));
    EXPECT_EQ("0000", hex(CipherWrapper::null()->wrap({}, none)));

    const auto cbc = contextFor(2);
    const auto full = CipherWrapper::full()->wrap(payloadOf(20), *cbc);
    ASSERT_EQ(51u, full.size());
    EXPECT_EQ(0x02, full[0]);
    EXPECT_EQ(0x10, full[1]);
    EXPECT_EQ(0x20, full[18]);

    const auto ecb = contextFor(1);
    const auto test = CipherWrapper::test()->wrap({}, *ecb);
    ASSERT_EQ(18u, test.size());
    EXPECT_EQ("0110", hex(std::vector<unsigned char>{test[0], test[1]}));
}

TEST_F(CipherWrapperTest, FreshIvOnlyForFull) {
    const auto cbc = contextFor(2), ecb = contextFor(1);
    EXPECT_NE(CipherWrapper::full()->wrap(payloadOf(40), *cbc),
              CipherWrapper::full()->wrap(payloadOf(40), *cbc));
    EXPECT_EQ(CipherWrapper::test()->wrap(payloadOf(40), *ecb),
              CipherWrapper::test()->wrap(payloadOf(40), *ecb));
}

TEST_F(CipherWrapperTest, MismatchedContextsAreRefusedOnBothSides) {
    const auto cbc = contextFor(2), ecb = contextFor(1);
    NullCipher none;
    EXPECT_TRUE(CipherWrapper::full()->wrap(payloadOf(5), *ecb).empty());
    EXPECT_TRUE(CipherWrapper::test()->wrap(payloadOf(5), none).empty());
    EXPECT_EQ(testing::bytes("abc"), unwrap(fromHex("0003616263"), none));
    EXPECT_TRUE(unwrap(fromHex("0003616263"), *cbc).empty());
    EXPECT_TRUE(unwrap(CipherWrapper::full()->wrap(payloadOf(5), *cbc), *ecb).empty());
    // A key of the wrong size fails the start of the message.
    SoftwareKeyCipher shortKey(CipherSpec::aes128Cbc(), std::vector<unsigned char>(8, 1));
    EXPECT_TRUE(CipherWrapper::full()->wrap(payloadOf(5), shortKey).empty());
}

TEST_F(CipherWrapperTest, BadEnvelopesGiveNothing) {
    const auto cbc = contextFor(2);
    const std::vector<unsigned char> good = CipherWrapper::full()->wrap(payloadOf(40), *cbc);
    ASSERT_EQ(payloadOf(40), unwrap(good, *cbc));

    std::vector<unsigned char> shortIv(good);
    shortIv[1] = 0x0f;  // 15-byte IV, the rest shifted into the body
    std::vector<unsigned char> trailing(good);
    trailing.push_back(0);
    // A flip in the next-to-last cipher block flips the same bit of the last
    // plain block: its padding byte 0x08 becomes 0x09 whatever the IV was.
    // (Tampering the last block itself leaves valid padding 1 time in 256.)
    std::vector<unsigned char> tamperedPadding(good);
    tamperedPadding[tamperedPadding.size() - 17] ^= 0x01;
    std::vector<unsigned char> bodyNotBlocks{good.begin(), good.begin() + 18};
    bodyNotBlocks.push_back(0x0f);
    bodyNotBlocks.insert(bodyNotBlocks.end(), good.begin() + 19, good.begin() + 19 + 15);
    const struct {
        const char* what;
        std::vector<unsigned char> envelope;
    } cases[] = {
        {"empty", {}},
        {"version only", {0x02}},
        {"unknown version", fromHex("0303616263")},
        {"15-byte IV", shortIv},
        {"17-byte IV",
         [&] {
             std::vector<unsigned char> e{0x02, 0x11};
             e.insert(e.end(), good.begin() + 2, good.end());
             return e;
         }()},
        {"trailing byte", trailing},
        {"truncated body", {good.begin(), good.end() - 1}},
        {"truncated IV", {good.begin(), good.begin() + 10}},
        {"bad padding", tamperedPadding},
        {"body not whole blocks", bodyNotBlocks},
        {"bad determinant", fromHex("02c5")},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(unwrap(c.envelope, *cbc).empty()) << c.what;
        // Decrypting in place leaves nothing of the text's earlier content.
        std::string text(100, 'x');
        EXPECT_FALSE(CipherWrapper::unwrapInto(c.envelope.data(), c.envelope.size(), *cbc, text)) << c.what;
        EXPECT_TRUE(text.empty()) << c.what;
    }
    NullCipher none;
    EXPECT_TRUE(unwrap(fromHex("000361626364"), none).empty());  // byte after the body
    EXPECT_TRUE(CipherWrapper::unwrap(nullptr, 0, none).empty());
}

TEST_F(CipherWrapperTest, DisallowedTypesAreRefusedOnlyWhenReading) {
    const auto ecb = contextFor(1);
    ASSERT_TRUE(EncryptionType::setAllowed(EncryptionType::test(), false));
    EXPECT_FALSE(EncryptionType::isAllowed(EncryptionType::test()));
    EXPECT_FALSE(EncryptionType::isAllowed(CipherWrapper::test()));
    const auto envelope = CipherWrapper::test()->wrap(payloadOf(10), *ecb);
    EXPECT_FALSE(envelope.empty());
    EXPECT_TRUE(unwrap(envelope, *ecb).empty());

    const auto stranger = std::make_shared<const EncryptionType>("Test", CipherWrapper::test());
    EXPECT_FALSE(EncryptionType::setAllowed(stranger, true));
    EXPECT_FALSE(EncryptionType::isAllowed(stranger));
}

TEST_F(CipherWrapperTest, RegistryAndAllowedMapLifecycle) {
    EXPECT_EQ(EncryptionType::full(), EncryptionType::current_);
    EncryptionType::resetAllowed();
    EXPECT_EQ(CipherWrapper::full(), CipherWrapper::getWrapper(0x02));
    EXPECT_FALSE(CipherWrapper::getWrapper(0x03));
    EXPECT_EQ(EncryptionType::full(), EncryptionType::current_);

    // A flag set to false comes back true after a reset and a new init.
    EncryptionType::setAllowed(EncryptionType::none(), false);
    EncryptionType::resetAllowed();
    EncryptionType::initAllowed();
    EXPECT_TRUE(EncryptionType::isAllowed(EncryptionType::none()));
}

TEST_F(CipherWrapperTest, IdentityAndTextForms) {
    EXPECT_EQ(CipherWrapper::full().get(), CipherWrapper::full().get());
    EXPECT_TRUE(*CipherWrapper::full() == *CipherWrapper::full());
    EXPECT_TRUE(*CipherWrapper::full() != *CipherWrapper::test());
    EXPECT_EQ("CipherWrapper[Full:0x02]", CipherWrapper::full()->toString());
    EXPECT_EQ("CipherWrapper[Null:0x00]", CipherWrapper::null()->toString());
    EXPECT_EQ("EncryptionType[Test:CipherWrapper[Test:0x01]]", EncryptionType::test()->toString());
    EXPECT_EQ(CipherSpec::aes128Cbc(), CipherWrapper::full()->cipherSpec());
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
