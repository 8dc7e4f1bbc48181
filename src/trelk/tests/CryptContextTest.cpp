// The pairing crypto context, checked against a python3 peer written from
// the pairing rules (tests/peers/session_crypto.py): the key split, envelopes
// both ways, HMAC texts, and the secrets and encryption types that must
// build no context at all.
#include "CryptContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Base64.h"
#include "CipherWrapper.h"
#include "EncryptionType.h"
#include "HexText.h"
#include "ProcessRunner.h"
#include "SeededOpenSSL.h"
#include "TestPaths.h"

namespace quorvex {
namespace trelk {
namespace {

::testing::Environment* const seededOpenSSL = ::testing::AddGlobalTestEnvironment(new test::SeededOpenSSL);

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The Base64 text of n bytes counting up from first.
std::string secretOf(size_t n, unsigned first = 0) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(first + i * 7);
    return base::Base64::encode(textOf(bytes));
}

test::CommandResult peer(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{ZV_PYTHON3, test::sourcePath("tests/peers/session_crypto.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runCommand(argv, input);
}

class CryptContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        oxta::EncryptionType::resetAllowed();
        oxta::EncryptionType::initAllowed();
    }
    void TearDown() override { oxta::EncryptionType::current_ = oxta::EncryptionType::full(); }

    static std::shared_ptr<CryptContext> contextOf(const std::string& secret) {
        return CryptContext::create(bytesOf(secret));
    }
};

// Bytes 0-31 key the HMAC and 32-47 the cipher; bytes after 48 change
// nothing. The peer reads our envelopes and HMACs, and we read its own.
TEST_F(CryptContextTest, KeysSplitAsThePeerSplitsThem) {
    const std::string exact = secretOf(48);
    const std::string longer = secretOf(48 + 13);  // same first 48 bytes
    for (const std::string& secret : {exact, longer}) {
        SCOPED_TRACE(secret);
        const auto context = contextOf(secret);
        ASSERT_NE(nullptr, context);
        const std::string plaintext = "{\"cmd\":\"play\",\"id\":\"\xc3\xa9\"}";
        const test::CommandResult opened =
            peer({"open", exact}, textOf(context->encrypt(bytesOf(plaintext))));
        ASSERT_EQ(0, opened.exitCode);
        EXPECT_EQ(test::hex(plaintext), opened.output);

        Bytes ours;
        ASSERT_TRUE(context->hmac(ours, bytesOf(plaintext)));
        EXPECT_EQ(peer({"hmac", exact}, plaintext).output, textOf(ours));

        const test::CommandResult sealed = peer({"seal", exact}, plaintext);
        ASSERT_EQ(0, sealed.exitCode);
        const std::string payload = sealed.output.substr(0, sealed.output.find('\n'));
        EXPECT_EQ(plaintext, textOf(context->decrypt(bytesOf(payload))));
    }
}

TEST_F(CryptContextTest, HmacTextsAreBase64OfSha256) {
    const auto context = contextOf(secretOf(48));
    ASSERT_NE(nullptr, context);
    for (const std::string& data :
         {std::string(), std::string("ciphertext=abc%2B%2F%3D"), std::string(5000, 'x')}) {
        Bytes text;
        ASSERT_TRUE(context->hmac(text, bytesOf(data)));
        EXPECT_EQ(44u, text.size());
        EXPECT_EQ('=', text.back());
        EXPECT_EQ(peer({"hmac", secretOf(48)}, data).output, textOf(text)) << data.size();
    }
}

TEST_F(CryptContextTest, TwoContextsOfOneSecretAgreeAndIvsAreFresh) {
    const auto a = contextOf(secretOf(48)), b = contextOf(secretOf(48));
    const auto other = contextOf(secretOf(48, 1));
    ASSERT_TRUE(a && b && other);
    const Bytes plaintext = bytesOf("same text");
    const Bytes first = a->encrypt(plaintext), second = a->encrypt(plaintext);
    EXPECT_NE(first, second);
    EXPECT_EQ(plaintext, b->decrypt(first));
    EXPECT_EQ(plaintext, b->decrypt(second));
    EXPECT_EQ(plaintext, a->decrypt(b->encrypt(plaintext)));
    // The envelope carries no tag of its own (the message's HMAC
    // authenticates it): another key's decryption fails on its padding or,
    // about once in 256 IVs, passes it with bytes that are not the text.
    EXPECT_NE(plaintext, other->decrypt(first));
    Bytes ha, hb, hother;
    a->hmac(ha, plaintext);
    b->hmac(hb, plaintext);
    other->hmac(hother, plaintext);
    EXPECT_EQ(ha, hb);
    EXPECT_NE(ha, hother);
}

TEST_F(CryptContextTest, AnEmptyPlaintextMakesARealEnvelope) {
    const auto context = contextOf(secretOf(48));
    ASSERT_NE(nullptr, context);
    const Bytes text = context->encrypt({});
    ASSERT_FALSE(text.empty());
    const test::CommandResult opened = peer({"open", secretOf(48)}, textOf(text));
    EXPECT_EQ(0, opened.exitCode);
    EXPECT_EQ("", opened.output);
    EXPECT_TRUE(context->decrypt(text).empty());
}

// What a peer may send that must not decrypt, a plaintext in a "Null"
// envelope among them: it would read as if it had been encrypted.
TEST_F(CryptContextTest, ForeignTextsDecryptToNothing) {
    const auto context = contextOf(secretOf(48));
    ASSERT_NE(nullptr, context);
    const std::string valid = textOf(context->encrypt(bytesOf("0123456789abcdef0123")));
    const std::string nullEnvelope =
        test::runCommand({ZV_PYTHON3, test::sourcePath("tests/peers/cipher_envelope.py"), "wrap", "0", "00"},
                         "in the clear")
            .output;
    const std::string texts[] = {
        "",
        "!!not base64!!",
        base::Base64::encode("hello, not an envelope"),
        base::Base64::encode(textOf(test::fromHex(nullEnvelope))),
        valid.substr(0, valid.size() - 8),
        valid.substr(4),
    };
    for (const std::string& text : texts) EXPECT_TRUE(context->decrypt(bytesOf(text)).empty()) << text;
}

// Contexts share only constant state (the wrapper, the specification), so
// each thread may use its own at the same time as the others.
TEST_F(CryptContextTest, ContextsOfDifferentPairingsRunInParallel) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            const auto context = contextOf(secretOf(48, t));
            Bytes hmac, again;
            for (int i = 0; context && i < 200; ++i) {
                const Bytes plaintext = bytesOf("message " + std::to_string(i));
                if (context->decrypt(context->encrypt(plaintext)) != plaintext) ++failures;
                context->hmac(hmac, plaintext);
                context->hmac(again, plaintext);
                if (hmac != again) ++failures;
            }
            if (!context) ++failures;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
}

// Fewer than 48 decoded bytes, or an encryption type that would not
// encrypt: no context, so nothing can be sent in the clear.
TEST_F(CryptContextTest, NoContextWithoutBothKeysOrWithoutEncryption) {
    const std::string shortSecrets[] = {"", secretOf(47), "!!!!" + secretOf(48), secretOf(32)};
    for (const std::string& secret : shortSecrets) EXPECT_EQ(nullptr, contextOf(secret)) << secret;

    oxta::EncryptionType::current_ = oxta::EncryptionType::none();
    EXPECT_EQ(nullptr, contextOf(secretOf(48)));
    oxta::EncryptionType::current_ = nullptr;
    EXPECT_EQ(nullptr, contextOf(secretOf(48)));

    // The "Test" type encrypts (AES-128-ECB): its envelopes open in the peer.
    oxta::EncryptionType::current_ = oxta::EncryptionType::test();
    const auto ecb = contextOf(secretOf(48));
    ASSERT_NE(nullptr, ecb);
    const Bytes text = ecb->encrypt(bytesOf("ecb"));
    EXPECT_EQ(0x01, base::Base64::decodeBytes(text).at(0));
    EXPECT_EQ(test::hex(std::string("ecb")), peer({"open", secretOf(48)}, textOf(text)).output);
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
