#include "Cipher.h"

#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TestCredentials.h"

namespace quorvex {
namespace oxta {
namespace {

using testing::fromHex;
using testing::hex;

const std::vector<unsigned char> kKey = fromHex("000102030405060708090a0b0c0d0e0f");
const std::vector<unsigned char> kIv = fromHex("f0e0d0c0b0a090807060504030201000");

// AES-128 with PKCS#7 padding by python3-cryptography: argv mode, key, iv
// (hex; "-" for ECB), direction; data on stdin, hex on stdout.
const char kOracle[] = R"PY(
import sys
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
mode, key, iv, direction = sys.argv[1:5]
m = modes.CBC(bytes.fromhex(iv)) if mode == "cbc" else modes.ECB()
c = Cipher(algorithms.AES(bytes.fromhex(key)), m)
data = sys.stdin.buffer.read()
if direction == "encrypt":
    p = padding.PKCS7(128).padder()
    e = c.encryptor()
    out = e.update(p.update(data) + p.finalize()) + e.finalize()
else:
    d = c.decryptor()
    u = padding.PKCS7(128).unpadder()
    out = u.update(d.update(data) + d.finalize()) + u.finalize()
sys.stdout.write(out.hex())
)PY";

std::vector<unsigned char> oracle(const char* mode, const std::vector<unsigned char>& data,
                                  const char* direction) {
    const auto result =
        test::runPython(kOracle, std::string(data.begin(), data.end()),
                        {mode, hex(kKey), mode == std::string("cbc") ? hex(kIv) : "-", direction});
    EXPECT_EQ(0, result.exitCode);
    return fromHex(result.output);
}

// A whole message through the context, in chunks of the given size.
int run(crypto::ICipherContext& cipher, bool encrypt, const std::vector<unsigned char>& iv,
        const std::vector<unsigned char>& data, size_t chunk, std::vector<unsigned char>& result) {
    result.clear();
    if ((encrypt ? cipher.initEncrypt(iv) : cipher.initDecrypt(iv)) != 0) return 1;
    std::vector<unsigned char> out;
    for (size_t at = 0; at < data.size(); at += chunk) {
        const std::vector<unsigned char> in(data.begin() + long(at),
                                            data.begin() + long(std::min(data.size(), at + chunk)));
        if (cipher.update(in, out) != 0) return 1;
        result.insert(result.end(), out.begin(), out.end());
    }
    if (cipher.final(out) != 0) return 1;
    result.insert(result.end(), out.begin(), out.end());
    return 0;
}

TEST(CipherTest, MatchesPythonCryptographyBothWays) {
    std::vector<unsigned char> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31);
    for (const char* mode : {"ecb", "cbc"}) {
        SoftwareKeyCipher cipher(
            mode == std::string("cbc") ? CipherSpec::aes128Cbc() : CipherSpec::aes128Ecb(), kKey);
        const std::vector<unsigned char> expected = oracle(mode, data, "encrypt");
        for (size_t chunk : {size_t(1), size_t(7), size_t(16), size_t(1000)}) {
            std::vector<unsigned char> ciphertext, plaintext;
            ASSERT_EQ(0, run(cipher, true, kIv, data, chunk, ciphertext));
            EXPECT_EQ(expected, ciphertext) << mode << chunk;
            ASSERT_EQ(0, run(cipher, false, kIv, ciphertext, chunk, plaintext));
            EXPECT_EQ(data, plaintext) << mode << chunk;
        }
        std::vector<unsigned char> ours;
        ASSERT_EQ(0, run(cipher, true, kIv, data, 64, ours));
        EXPECT_EQ(data, oracle(mode, ours, "decrypt"));
    }
}

// One context through many messages gives each what a fresh one gives it:
// a new IV takes effect, a message left unfinished leaves nothing behind.
TEST(CipherTest, EachMessageStartsAfresh) {
    std::vector<unsigned char> data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
    const std::vector<unsigned char> otherIv = fromHex("00112233445566778899aabbccddeeff");
    for (const auto& spec : {CipherSpec::aes128Cbc(), CipherSpec::aes128Ecb()}) {
        SoftwareKeyCipher reused(spec, kKey);
        for (const auto* iv : {&kIv, &otherIv, &otherIv, &kIv}) {
            SoftwareKeyCipher fresh(spec, kKey);
            std::vector<unsigned char> expected, ours, plaintext, partial;
            ASSERT_EQ(0, run(fresh, true, *iv, data, 100, expected));
            ASSERT_EQ(0, run(reused, true, *iv, data, 13, ours));
            EXPECT_EQ(expected, ours) << spec->id;
            // Abandoned halfway, in both directions.
            ASSERT_EQ(0, reused.initEncrypt(*iv));
            ASSERT_EQ(0, reused.updateAppend(data.data(), 21, partial));
            ASSERT_EQ(0, run(reused, false, *iv, expected, 100, plaintext));
            EXPECT_EQ(data, plaintext) << spec->id;
            ASSERT_EQ(0, reused.initDecrypt(*iv));
            ASSERT_EQ(0, reused.updateAppend(expected.data(), 37, partial));
            ASSERT_EQ(0, run(reused, false, *iv, expected, 5, plaintext));
            EXPECT_EQ(data, plaintext) << spec->id;
            ASSERT_EQ(0, reused.initEncrypt(*iv));
            ASSERT_EQ(0, reused.updateAppend(data.data(), 50, partial));
        }
    }
}

TEST(CipherTest, IvRules) {
    SoftwareKeyCipher ecb(CipherSpec::aes128Ecb(), kKey), cbc(CipherSpec::aes128Cbc(), kKey);
    for (size_t ivSize : {0, 5, 16}) {
        EXPECT_EQ(0, ecb.initEncrypt(std::vector<unsigned char>(ivSize, 1))) << ivSize;
        EXPECT_EQ(0, ecb.initDecrypt(std::vector<unsigned char>(ivSize, 1))) << ivSize;
    }
    for (size_t ivSize : {0, 15, 17}) {
        EXPECT_EQ(1, cbc.initEncrypt(std::vector<unsigned char>(ivSize, 1))) << ivSize;
        EXPECT_EQ(1, cbc.initDecrypt(std::vector<unsigned char>(ivSize, 1))) << ivSize;
    }
    EXPECT_EQ(0, cbc.initEncrypt(kIv));
    EXPECT_EQ(2, cbc.getCipherSpecId());
    EXPECT_EQ(1, ecb.getCipherSpecId());
}

TEST(CipherTest, WrongKeyLengthFailsEveryStart) {
    for (size_t keySize : {0, 15, 17, 32}) {
        SoftwareKeyCipher cipher(CipherSpec::aes128Cbc(), std::vector<unsigned char>(keySize, 1));
        EXPECT_EQ(1, cipher.initEncrypt(kIv)) << keySize;
        EXPECT_EQ(1, cipher.initDecrypt(kIv)) << keySize;
    }
}

TEST(CipherTest, PaddingAddsABlock) {
    SoftwareKeyCipher cipher(CipherSpec::aes128Cbc(), kKey);
    std::vector<unsigned char> out;
    ASSERT_EQ(0, cipher.initEncrypt(kIv));
    ASSERT_EQ(0, cipher.update({}, out));
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(0, cipher.final(out));
    EXPECT_EQ(16u, out.size());

    std::vector<unsigned char> result;
    ASSERT_EQ(0, run(cipher, true, kIv, std::vector<unsigned char>(16, 7), 16, result));
    EXPECT_EQ(32u, result.size());
}

TEST(CipherTest, BadCiphertextFailsInFinal) {
    SoftwareKeyCipher cipher(CipherSpec::aes128Cbc(), kKey);
    std::vector<unsigned char> ciphertext, result;
    ASSERT_EQ(0, run(cipher, true, kIv, testing::bytes("a secret message"), 100, ciphertext));

    std::vector<unsigned char> lastBlockChanged = ciphertext;
    lastBlockChanged.back() ^= 0x5a;
    const std::vector<unsigned char> notWholeBlocks(ciphertext.begin(), ciphertext.end() - 1);
    for (const auto& bad : {lastBlockChanged, notWholeBlocks}) {
        ASSERT_EQ(0, cipher.initDecrypt(kIv));
        std::vector<unsigned char> out;
        ASSERT_EQ(0, cipher.update(bad, out));
        EXPECT_EQ(1, cipher.final(out));
        EXPECT_EQ(std::vector<unsigned char>(16, 0), out);
    }
    SoftwareKeyCipher otherKey(CipherSpec::aes128Cbc(), std::vector<unsigned char>(16, 0x77));
    EXPECT_EQ(1, run(otherKey, false, kIv, ciphertext, 100, result));
}

TEST(CipherTest, AppendFormsMatchTheVectorForms) {
    SoftwareKeyCipher cipher(CipherSpec::aes128Cbc(), kKey);
    const std::vector<unsigned char> data(100, 3);
    std::vector<unsigned char> expected, appended{0xee};
    ASSERT_EQ(0, run(cipher, true, kIv, data, 100, expected));
    ASSERT_EQ(0, cipher.initEncrypt(kIv));
    ASSERT_EQ(0, cipher.updateAppend(data.data(), 40, appended));
    ASSERT_EQ(0, cipher.updateAppend(data.data() + 40, 60, appended));
    ASSERT_EQ(0, cipher.finalAppend(appended));
    expected.insert(expected.begin(), 0xee);
    EXPECT_EQ(expected, appended);
}

// A context with only the vector steps, which gets the interface's own
// appending and in-place forms.
class VectorOnly : public crypto::ICipherContext {
public:
    explicit VectorOnly(crypto::ICipherContext& inner) : m_inner(inner) {}
    int getCipherSpecId() const override { return m_inner.getCipherSpecId(); }
    int initEncrypt(const std::vector<unsigned char>& iv) override { return m_inner.initEncrypt(iv); }
    int initDecrypt(const std::vector<unsigned char>& iv) override { return m_inner.initDecrypt(iv); }
    int update(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) override {
        return m_inner.update(in, out);
    }
    int final(std::vector<unsigned char>& out) override { return m_inner.final(out); }

private:
    crypto::ICipherContext& m_inner;
};

// The in-place forms write a whole message into the caller's memory, in
// pieces of any size, and say how much they wrote; a bad message fails in
// final with nothing written.
TEST(CipherTest, InPlaceFormsMatchTheVectorForms) {
    SoftwareKeyCipher software(CipherSpec::aes128Cbc(), kKey);
    VectorOnly vectorOnly(software);
    const std::vector<unsigned char> data(100, 3);
    std::vector<unsigned char> sealed;
    ASSERT_EQ(0, run(software, true, kIv, data, 100, sealed));
    std::vector<unsigned char> tampered = sealed;
    tampered[tampered.size() - 17] ^= 0x01;  // the padding byte of the plain text
    const struct {
        const char* what;
        bool encrypt;
        const std::vector<unsigned char>* in;
        const std::vector<unsigned char>* expected;  // null: final fails
    } cases[] = {
        {"encrypt", true, &data, &sealed},
        {"decrypt", false, &sealed, &data},
        {"bad padding", false, &tampered, nullptr},
    };
    for (crypto::ICipherContext* cipher : {static_cast<crypto::ICipherContext*>(&software),
                                           static_cast<crypto::ICipherContext*>(&vectorOnly)}) {
        for (const auto& c : cases) {
            const std::vector<unsigned char>& in = *c.in;
            ASSERT_EQ(0, c.encrypt ? cipher->initEncrypt(kIv) : cipher->initDecrypt(kIv)) << c.what;
            std::vector<unsigned char> out(in.size() + 16, 0xee);
            size_t at = 0;
            size_t done = 0;
            size_t produced = 99;
            for (const size_t piece : {size_t(7), size_t(40), in.size() - 47}) {
                ASSERT_EQ(0, cipher->updateInto(in.data() + done, piece, out.data() + at, produced))
                    << c.what;
                done += piece;
                at += produced;
            }
            const int finished = cipher->finalInto(out.data() + at, produced);
            if (!c.expected) {
                EXPECT_EQ(1, finished) << c.what;
                EXPECT_EQ(0u, produced) << c.what;
                continue;
            }
            ASSERT_EQ(0, finished) << c.what;
            at += produced;
            EXPECT_EQ(*c.expected, std::vector<unsigned char>(out.begin(), out.begin() + long(at))) << c.what;
        }
    }
}

TEST(CipherTest, NullCipherPassesDataThrough) {
    NullCipher cipher;
    EXPECT_EQ(0, cipher.getCipherSpecId());
    std::vector<unsigned char> result;
    ASSERT_EQ(0, run(cipher, true, {}, testing::bytes("plain"), 2, result));
    EXPECT_EQ(testing::bytes("plain"), result);
    std::vector<unsigned char> out{1, 2};
    EXPECT_EQ(0, cipher.update({}, out));
    EXPECT_TRUE(out.empty());
    out = {1};
    EXPECT_EQ(0, cipher.final(out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
