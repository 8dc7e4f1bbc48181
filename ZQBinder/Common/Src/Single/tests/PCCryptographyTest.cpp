#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CAES128Crypto.h"
#include "HexText.h"
#include "PCCryptography.h"
#include "PCErrorNumber.h"
#include "PCRijndael_alg_fst.h"
#include "ProcessRunner.h"
#include "QZRMain.h"

namespace {

using quorvex::test::fromHex;
using quorvex::test::hex;
using QZR0400::CAES128Crypto;
using QZR0400::PCCryptography;
using QZR0400::PCRijndael_alg_fst;

typedef std::vector<unsigned char> Octets;

const char kKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kIv[] = "000102030405060708090a0b0c0d0e0f";
const char kPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// Encrypts or decrypts with a fresh key and IV, as the parcels do.
Octets Cipher(bool encrypt, const Octets& key, const Octets& iv, const Octets& in, int mode, int padding,
              int* error) {
    CAES128Crypto aes;
    EXPECT_TRUE(aes.Create());
    Octets out(in.size() + 16);
    int length = 0;
    if (encrypt) {
        EXPECT_EQ(0, aes.SetEncKey(key.data(), iv.data(), 16, 16));
        *error = aes.Encrypt(in.data(), out.data(), static_cast<int>(in.size()), length, mode, padding);
    } else {
        EXPECT_EQ(0, aes.SetDecKey(key.data(), iv.data(), 16, 16));
        *error = aes.Decrypt(in.data(), out.data(), static_cast<int>(in.size()), length, mode, padding);
    }
    out.resize(static_cast<size_t>(length));
    return out;
}

TEST(PCRijndael, KnownAnswersOfTheStandardForEachKeySize) {
    const struct {
        const char* key;
        int rounds;
        const char* cipher;
    } rows[] = {
        {"000102030405060708090a0b0c0d0e0f", 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 14,
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Octets plain = fromHex("00112233445566778899aabbccddeeff");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const Octets key = fromHex(row.key);
        uint32_t schedule[PCRijndael_alg_fst::MAX_SCHEDULE_WORDS];
        ASSERT_EQ(row.rounds, PCRijndael_alg_fst::rijndaelKeySetupEnc(schedule, key.data(),
                                                                      static_cast<int>(key.size() * 8)));
        Octets out(16);
        PCRijndael_alg_fst::rijndaelEncrypt(schedule, row.rounds, plain.data(), out.data());
        EXPECT_EQ(row.cipher, hex(out));
        ASSERT_EQ(row.rounds, PCRijndael_alg_fst::rijndaelKeySetupDec(schedule, key.data(),
                                                                      static_cast<int>(key.size() * 8)));
        Octets back(16);
        PCRijndael_alg_fst::rijndaelDecrypt(schedule, row.rounds, out.data(), back.data());
        EXPECT_EQ(plain, back);
    }
    uint32_t schedule[PCRijndael_alg_fst::MAX_SCHEDULE_WORDS];
    EXPECT_EQ(0, PCRijndael_alg_fst::rijndaelKeySetupEnc(schedule, plain.data(), 64));

    // The same vector through the one-block operation of the AES-128 object.
    CAES128Crypto aes;
    ASSERT_TRUE(aes.Create());
    const Octets key = fromHex(rows[0].key);
    ASSERT_EQ(0, aes.SetEncKey(key.data(), plain.data(), 16, 16));
    Octets out(16);
    aes.EncryptOneBlock(plain.data(), out.data());
    EXPECT_EQ(rows[0].cipher, hex(out));
    EXPECT_EQ(PCErrorNumber::KEY_SIZE_ERROR, aes.SetEncKey(key.data(), plain.data(), 24, 24));
}

TEST(CAES128Crypto, ModeVectorsOfTheStandardBothWays) {
    const struct {
        const char* name;
        int mode;
        const char* iv;
        const char* cipher;
    } rows[] = {
        {"ECB", 0, kIv,
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {"CBC", 1, kIv,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"CFB128", 2, kIv,
         "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
         "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {"CTR", 3, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    };
    const Octets key = fromHex(kKey);
    const Octets plain = fromHex(kPlain);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int error = -1;
        EXPECT_EQ(row.cipher, hex(Cipher(true, key, fromHex(row.iv), plain, row.mode, 0, &error)));
        EXPECT_EQ(0, error);
        EXPECT_EQ(plain, Cipher(false, key, fromHex(row.iv), fromHex(row.cipher), row.mode, 0, &error));
        EXPECT_EQ(0, error);
    }
}

TEST(CAES128Crypto, PaddingLengthsAndRefusedInputs) {
    const Octets key = fromHex(kKey);
    const Octets iv = fromHex(kIv);
    int error = -1;
    for (const auto& lengths : {std::make_pair(0, 16), {15, 16}, {16, 32}, {17, 32}}) {
        SCOPED_TRACE(lengths.first);
        const Octets plain(static_cast<size_t>(lengths.first), 0x5a);
        const Octets cipher = Cipher(true, key, iv, plain, 1, 1, &error);
        EXPECT_EQ(0, error);
        EXPECT_EQ(static_cast<size_t>(lengths.second), cipher.size());
        EXPECT_EQ(static_cast<size_t>(lengths.second),
                  static_cast<size_t>(PCCryptography::GetEncDataCapacity(lengths.first)));
        EXPECT_EQ(plain, Cipher(false, key, iv, cipher, 1, 1, &error));
        EXPECT_EQ(0, error);
    }

    // Last blocks whose plain text ends in a bad padding: encrypt them
    // without padding, decrypt with it.
    const struct {
        const char* name;
        Octets lastBlock;
        int error;
    } pads[] = {
        {"final 0", Octets(16, 0), PCErrorNumber::PADDING_VALUE_ERROR},
        {"final 17", Octets(16, 17), PCErrorNumber::PADDING_VALUE_ERROR},
        {"3 after others",
         {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 9, 3, 3},
         PCErrorNumber::PADDING_CHECK_ERROR},
    };
    for (const auto& pad : pads) {
        SCOPED_TRACE(pad.name);
        const Octets cipher = Cipher(true, key, iv, pad.lastBlock, 1, 0, &error);
        ASSERT_EQ(0, error);
        EXPECT_TRUE(Cipher(false, key, iv, cipher, 1, 1, &error).empty());
        EXPECT_EQ(pad.error, error);
    }

    const Octets twenty(20, 7);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        Cipher(false, key, iv, twenty, mode, 0, &error);
        EXPECT_EQ(PCErrorNumber::BLOCK_SIZE_ERROR, error);
        Cipher(true, key, iv, twenty, mode, 0, &error);
        EXPECT_EQ(PCErrorNumber::BLOCK_SIZE_ERROR, error);
    }
    const Octets counted = Cipher(true, key, iv, twenty, 3, 0, &error);
    EXPECT_EQ(20u, counted.size());
    EXPECT_EQ(twenty, Cipher(false, key, iv, counted, 3, 0, &error));

    CAES128Crypto unkeyed;
    Octets out(32);
    int length = 5;
    EXPECT_EQ(PCErrorNumber::KEY_INIT_ERROR, unkeyed.Encrypt(twenty.data(), out.data(), 20, length, 1, 1));
    EXPECT_EQ(0, length);
    EXPECT_EQ(PCErrorNumber::KEY_INIT_ERROR, unkeyed.Decrypt(out.data(), out.data(), 16, length, 1, 1));
}

TEST(CAES128Crypto, AgreesWithTheOpensslCommandInEveryMode) {
    std::mt19937 random(59);
    std::string plain(1000, '\0');
    for (char& c : plain) c = static_cast<char>(random());
    const Octets key = fromHex(kKey);
    const Octets iv = fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const struct {
        const char* cipher;
        int mode;
        int padding;
        size_t length;
    } rows[] = {
        {"-aes-128-cbc", 1, 1, 1000}, {"-aes-128-ecb", 0, 1, 999}, {"-aes-128-cfb", 2, 0, 992},
        {"-aes-128-ctr", 3, 0, 1000}, {"-aes-128-cbc", 1, 0, 992},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.cipher) + (row.padding ? " padded" : ""));
        const std::string input = plain.substr(0, row.length);
        std::vector<std::string> command = {"openssl", "enc", row.cipher, "-K", kKey};
        if (row.mode != 0) command.insert(command.end(), {"-iv", hex(iv)});
        if (!row.padding) command.push_back("-nopad");
        const quorvex::test::CommandResult theirs = quorvex::test::runCommand(command, input);
        ASSERT_EQ(0, theirs.exitCode);
        int error = -1;
        const Octets ours =
            Cipher(true, key, iv, Octets(input.begin(), input.end()), row.mode, row.padding, &error);
        EXPECT_EQ(0, error);
        EXPECT_EQ(hex(theirs.output), hex(ours));
        EXPECT_EQ(Octets(input.begin(), input.end()),
                  Cipher(false, key, iv, ours, row.mode, row.padding, &error));
    }
}

// The process-wide key lives in multi-process mode only.
class PCCryptographyTest : public ::testing::Test {
protected:
    void SetUp() override { g_single = false; }
    void TearDown() override {
        PCCryptography::Finalize();
        PCCryptography::m_bSharedKey = false;
        g_single = true;
    }
};

TEST_F(PCCryptographyTest, NothingBeforeAKeyAndNoKeyInSingleProcessMode) {
    PCCryptography cryptography(0);
    EXPECT_FALSE(cryptography.Create());
    char out[32];
    int length = 3;
    const uint8_t iv[16] = {};
    EXPECT_EQ(PCErrorNumber::CRYPTOGRAPHY_NOT_INITIALIZED, cryptography.Encrypt("abc", out, 3, length, iv));
    EXPECT_EQ(0, PCCryptography::GetErrorCount());
    EXPECT_EQ(PCErrorNumber::CRYPTOGRAPHY_NOT_INITIALIZED, PCCryptography::CheckError(0));
    EXPECT_FALSE(PCCryptography::SetSharedKey("", 0));
    g_single = true;
    EXPECT_FALSE(PCCryptography::SetSharedKey("secret", 6));
    EXPECT_EQ(PCErrorNumber::NO_MULTI_PROCESS, PCCryptography::CheckError(0));
    EXPECT_EQ(PCErrorNumber::NO_MULTI_PROCESS, PCCryptography::GetErrorCount());
}

TEST_F(PCCryptographyTest, DerivedKeysRandomIVsAndATagThatCatchesEveryChange) {
    ASSERT_TRUE(PCCryptography::SetSharedKey("a shared secret", 15));
    PCCryptography cryptography(0);
    ASSERT_TRUE(cryptography.Create());
    const std::string plain(100, 'p');
    uint8_t iv1[16], iv2[16];
    ASSERT_TRUE(PCCryptography::NewIV(iv1));
    ASSERT_TRUE(PCCryptography::NewIV(iv2));
    EXPECT_NE(0, std::memcmp(iv1, iv2, 16));
    char c1[112], c2[112];
    int n1 = 0, n2 = 0;
    ASSERT_EQ(0, cryptography.Encrypt(plain.data(), c1, 100, n1, iv1));
    ASSERT_EQ(0, cryptography.Encrypt(plain.data(), c2, 100, n2, iv2));
    EXPECT_EQ(112, n1);
    EXPECT_NE(0, std::memcmp(c1, c2, 112));  // the same text encrypts differently each time
    char back[112];
    int n = 0;
    ASSERT_EQ(0, cryptography.Decrypt(c1, back, 112, n, iv1));
    EXPECT_EQ(plain, std::string(back, static_cast<size_t>(n)));

    // The key is derived, never the secret's characters padded with zeros.
    {
        QZR0400::PICryptography::PTEnv env;
        ASSERT_EQ(1, PCCryptography::GetEncryptEnv(&env));
        EXPECT_NE(0, std::memcmp(env.key, "a shared secret", 15));
    }

    const uint32_t offsets[2] = {8, 40};
    uint8_t tag[32];
    const uint8_t* cipher = reinterpret_cast<uint8_t*>(c1);
    ASSERT_EQ(0, PCCryptography::MakeTag(iv1, cipher, 112, offsets, 2, tag));
    EXPECT_EQ(0, PCCryptography::CheckTag(iv1, cipher, 112, offsets, 2, tag));
    const uint32_t moved[2] = {8, 44};
    char changed[112];
    std::memcpy(changed, c1, 112);
    changed[50] ^= 1;
    EXPECT_EQ(PCErrorNumber::DECRYPTION_ERROR, PCCryptography::CheckTag(iv2, cipher, 112, offsets, 2, tag));
    EXPECT_EQ(PCErrorNumber::DECRYPTION_ERROR, PCCryptography::CheckTag(iv1, cipher, 112, moved, 2, tag));
    EXPECT_EQ(PCErrorNumber::DECRYPTION_ERROR,
              PCCryptography::CheckTag(iv1, reinterpret_cast<uint8_t*>(changed), 112, offsets, 2, tag));
    EXPECT_EQ(PCErrorNumber::DECRYPTION_ERROR, PCCryptography::CheckTag(iv1, cipher, 96, offsets, 2, tag));
    EXPECT_EQ(4, PCCryptography::GetErrorCount());
    EXPECT_EQ(PCErrorNumber::DECRYPTION_ERROR, PCCryptography::CheckError(0));
    PCCryptography::ClearErrorList();
    EXPECT_EQ(PCErrorNumber::TIMED_OUT, PCCryptography::CheckError(10));

    // A failed decryption is queued as such.
    EXPECT_EQ(PCErrorNumber::BLOCK_SIZE_ERROR, cryptography.Decrypt(c1, back, 20, n, iv1));
    EXPECT_EQ(PCErrorNumber::DECRYPTION_ERROR, PCCryptography::CheckError(0));

    // Another secret derives other keys.
    ASSERT_TRUE(PCCryptography::SetSharedKey("a shared secreT", 15));
    EXPECT_EQ(PCErrorNumber::DECRYPTION_ERROR, PCCryptography::CheckTag(iv1, cipher, 112, offsets, 2, tag));
}

}  // namespace
