// The message-security context: envelopes read back by the python peer
// (tests/peers/cipher_envelope.py), the payload rule and the code table of
// the signature operations.
#include "OxtaContext.h"

#include <gtest/gtest.h>

#include "Base64.h"
#include "Cipher.h"
#include "CryptoSigner.h"
#include "EncryptionType.h"
#include "FixedCryptoFactory.h"
#include "FixedResponseStream.h"
#include "LogRecorder.h"
#include "ProcessRunner.h"
#include "TestCredentials.h"
#include "TestPaths.h"

namespace quorvex {
namespace oxta {
namespace {

using testing::bytes;
using testing::fromHex;
using testing::hex;

const std::vector<unsigned char> kContextKey = fromHex("2b7e151628aed2a6abf7158809cf4f3c");

// A signer whose operations answer as told.
class AnsweringSigner : public crypto::ICryptoSigner {
public:
    explicit AnsweringSigner(int answer) : answer(answer) {}
    int signRequest(const std::string&, net::IHttpStream::Request&) override { return answer; }
    int verifyResponse(const std::string&, net::IHttpStream&) override { return answer; }
    int sign(std::string&, const std::string&) override { return answer; }
    int answer;
};

class OxtaContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        EncryptionType::resetAllowed();
        EncryptionType::initAllowed();
    }
    std::shared_ptr<test::FixedCryptoFactory> factoryWith(std::shared_ptr<crypto::ICipherContext> cipher,
                                                          std::shared_ptr<crypto::ICryptoSigner> signer) {
        return std::make_shared<test::FixedCryptoFactory>(std::move(cipher), std::move(signer), 2);
    }
    std::shared_ptr<test::FixedCryptoFactory> cbcFactory() {
        return factoryWith(std::make_shared<SoftwareKeyCipher>(CipherSpec::aes128Cbc(), kContextKey), nullptr);
    }
};

TEST_F(OxtaContextTest, EncryptsFullEnvelopesThatThePeerReads) {
    const auto factory = cbcFactory();
    OxtaContext context(factory, "7");
    EXPECT_EQ(factory->askedId, 2);
    EXPECT_EQ(factory->askedAccount, "7");
    for (const size_t size : {size_t(0), size_t(15), size_t(16), size_t(1024), size_t(70000)}) {
        const std::vector<unsigned char> payload(size, static_cast<unsigned char>(size));
        const std::vector<unsigned char> text = context.encrypt(payload);
        const std::string envelope = base::Base64::decode(std::string(text.begin(), text.end()));
        ASSERT_GE(envelope.size(), 2u);
        EXPECT_EQ(hex(envelope.substr(0, 2)), "0210");
        EXPECT_NE(context.encrypt(payload), text) << "a fresh IV each time";
        const test::CommandResult peer = test::runCommand(
            {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/cipher_envelope.py"), "unwrap", hex(kContextKey)},
            envelope);
        ASSERT_EQ(peer.exitCode, 0);
        EXPECT_EQ(peer.output, hex(payload));
        // Another context of the same keys reads it.
        OxtaContext other(cbcFactory(), "7");
        EXPECT_EQ(other.decrypt(text), payload);
    }
}

// The calls on text read a byte range and write into the caller's string,
// reusing it and the thread's buffers from call to call: each result holds
// its own payload and nothing left from an earlier, longer one, and reads
// back through the byte forms.
TEST_F(OxtaContextTest, TextFormsAgreeWithTheByteFormsWhateverCameBefore) {
    OxtaContext context(cbcFactory(), "7");
    std::string sealed(3 * 1024 * 1024, 'S');
    std::string opened(3 * 1024 * 1024, 'O');
    for (const size_t size : {size_t(2 * 1024 * 1024), size_t(5), size_t(0), size_t(70000), size_t(16)}) {
        const std::string payload(size, static_cast<char>('a' + size % 26));
        ASSERT_TRUE(
            context.encrypt(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), sealed))
            << size;
        EXPECT_EQ(context.decrypt(bytes(sealed)), bytes(payload)) << size;
        ASSERT_TRUE(
            context.decrypt(reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(), opened) ||
            size == 0)
            << size;
        EXPECT_EQ(opened, payload) << size;
        const std::vector<unsigned char> text = context.encrypt(bytes(payload));
        ASSERT_TRUE(context.decrypt(text.data(), text.size(), opened) || size == 0) << size;
        EXPECT_EQ(opened, payload) << size;
    }
    const std::string garbage = "!!!! ????";
    EXPECT_FALSE(
        context.decrypt(reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size(), opened));
    EXPECT_TRUE(opened.empty());
    OxtaContext clear(factoryWith(nullptr, nullptr), "1");
    EXPECT_FALSE(
        clear.encrypt(reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size(), sealed));
    EXPECT_TRUE(sealed.empty());
}

TEST_F(OxtaContextTest, DecryptRefusesWhatIsNoFullEnvelope) {
    OxtaContext context(cbcFactory(), "7");
    const test::CommandResult ecb = test::runCommand(
        {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/cipher_envelope.py"), "wrap", "1", hex(kContextKey)},
        "payload");
    const test::CommandResult clear = test::runCommand(
        {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/cipher_envelope.py"), "wrap", "0", hex(kContextKey)},
        "payload");
    const test::CommandResult cbc = test::runCommand(
        {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/cipher_envelope.py"), "wrap", "2", hex(kContextKey)},
        "payload");
    auto base64 = [](const std::string& hexText) {
        const std::vector<unsigned char> raw = fromHex(hexText);
        return bytes(base::Base64::encode(std::string(raw.begin(), raw.end())));
    };
    EXPECT_EQ(context.decrypt(base64(cbc.output)), bytes("payload"));
    EXPECT_TRUE(context.decrypt({}).empty());
    EXPECT_TRUE(context.decrypt(bytes("!!!! ????")).empty());
    EXPECT_TRUE(context.decrypt(base64(clear.output)).empty());
    EXPECT_TRUE(context.decrypt(base64(ecb.output)).empty());
    std::vector<unsigned char> trailing = fromHex(cbc.output);
    trailing.push_back(0);
    EXPECT_TRUE(context.decrypt(base::Base64::encodeBytes(trailing)).empty());
    std::vector<unsigned char> shortIv = fromHex(cbc.output);
    shortIv[1] = 0x0f;
    EXPECT_TRUE(context.decrypt(base::Base64::encodeBytes(shortIv)).empty());
}

// The payload goes out encrypted, or in clear only where the message may:
// never silently in clear.
TEST_F(OxtaContextTest, PayloadRuleTable) {
    struct Case {
        bool cipher;
        bool mayTravelInClear;
        uint32_t code;
        const char* output;  // "envelope", "clear" or "untouched"
    };
    const Case cases[] = {
        {true, false, ZVErr_OK, "envelope"},
        {true, true, ZVErr_OK, "envelope"},
        {false, true, ZVErr_OK, "clear"},
        {false, false, ZVErr_NotAllowed, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cipher ? "cipher" : "no cipher") +
                     (c.mayTravelInClear ? ", clear allowed" : ""));
        OxtaContext context(c.cipher ? cbcFactory() : factoryWith(nullptr, nullptr), "acct-9");
        test::ScopedRecordingSink log;
        std::vector<unsigned char> out = bytes("old");
        const ZVErr result = context.encryptPayload(bytes("secret payload"), c.mayTravelInClear, out);
        EXPECT_EQ(result.code(), c.code);
        const std::string output = c.output;
        if (output == "clear") {
            EXPECT_EQ(out, bytes("secret payload"));
        }
        if (output == "untouched") {
            EXPECT_EQ(out, bytes("old"));
        }
        if (output == "envelope") {
            EXPECT_EQ(context.decrypt(out), bytes("secret payload"));
        }
        const std::string logged = log->joined(TRACE_CRYPTO);
        if (c.code == ZVErr_OK) {
            EXPECT_EQ(logged, "");
        } else {
            EXPECT_NE(logged.find("account 'acct-9' (identity type 2)"), std::string::npos) << logged;
            EXPECT_NE(logged.find("not sent in clear"), std::string::npos) << logged;
        }
    }
    // A cipher whose key is missing fails every message: an error, never clear.
    OxtaContext broken(factoryWith(std::make_shared<SoftwareKeyCipher>(CipherSpec::aes128Cbc(),
                                                                       std::vector<unsigned char>()),
                                   nullptr),
                       "acct-9");
    std::vector<unsigned char> out = bytes("old");
    EXPECT_EQ(broken.encryptPayload(bytes("secret"), true, out).code(), static_cast<uint32_t>(ZVErr_Bad));
    EXPECT_EQ(out, bytes("old"));
}

TEST_F(OxtaContextTest, SignatureOperationCodeTable) {
    struct Case {
        int answer;  // -1: no signer
        uint32_t signRequest;
        uint32_t verifyResponse;
        uint32_t sign;
    };
    const Case cases[] = {
        {-1, ZVErr_Uninitialized, ZVErr_Uninitialized, ZVErr_Uninitialized},
        {0, ZVErr_OK, ZVErr_OK, ZVErr_OK},
        {1, ZVErr_Crypto_SignatureCalculationFailure, ZVErr_Crypto_SignatureNotFound,
         ZVErr_Crypto_HmacCalculationFailure},
        {2, ZVErr_Crypto_SignatureCalculationFailure, ZVErr_Crypto_ValidationFailure,
         ZVErr_Crypto_HmacCalculationFailure},
        {3, ZVErr_Crypto_SignatureCalculationFailure, ZVErr_Crypto_ValidationFailure,
         ZVErr_Crypto_HmacCalculationFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        OxtaContext context(
            factoryWith(nullptr, c.answer < 0 ? nullptr : std::make_shared<AnsweringSigner>(c.answer)), "1");
        net::IHttpStream::Request request;
        test::FixedResponseStream stream;
        std::string output;
        const ZVErr results[] = {context.signRequest("b", request), context.verifyResponse("b", stream),
                                 context.sign(output, "d")};
        EXPECT_EQ(results[0].code(), c.signRequest);
        EXPECT_EQ(results[1].code(), c.verifyResponse);
        EXPECT_EQ(results[2].code(), c.sign);
        for (const ZVErr& result : results) EXPECT_TRUE(result.stack().empty());
    }
}

TEST_F(OxtaContextTest, ResponseChecksWithARealHmacSigner) {
    const std::vector<unsigned char> key(32, 0x42);
    auto signer = std::make_shared<crypto::CryptoSignerHmac>(crypto::HeaderList{{"X-ESN", "E"}}, key);
    OxtaContext context(factoryWith(nullptr, signer), "1");
    std::string signature;
    ASSERT_TRUE(context.sign(signature, "<response/>").ok());
    test::FixedResponseStream good(test::FixedResponseStream::Headers{{"X-HMAC", signature}});
    test::FixedResponseStream none(test::FixedResponseStream::Headers{{"Content-Length", "11"}});
    EXPECT_TRUE(context.verifyResponse("<response/>", good).ok());
    EXPECT_EQ(context.verifyResponse("<respons3/>", good).code(),
              static_cast<uint32_t>(ZVErr_Crypto_ValidationFailure));
    EXPECT_EQ(context.verifyResponse("<response/>", none).code(),
              static_cast<uint32_t>(ZVErr_Crypto_SignatureNotFound));
    // Without a cipher: nothing to encrypt or decrypt with.
    EXPECT_TRUE(context.encrypt(bytes("x")).empty());
    EXPECT_TRUE(context.decrypt(bytes("AAAA")).empty());
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
