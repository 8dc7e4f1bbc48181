#include "CipherSpec.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace oxta {
namespace {

TEST(CipherSpecTest, ConstantsAreSharedInstances) {
    EXPECT_EQ(CipherSpec::aes128Cbc().get(), CipherSpec::aes128Cbc().get());
    EXPECT_EQ(CipherMode::ecb().get(), CipherMode::ecb().get());
    EXPECT_EQ(CipherMode::none()->name(), PaddingType::none()->name());
    EXPECT_NE(static_cast<const void*>(CipherMode::none().get()),
              static_cast<const void*>(PaddingType::none().get()));
    EXPECT_EQ(PaddingType::none(), CipherSpec::none()->padding);
}

TEST(CipherSpecTest, FieldsOfTheThreeSpecifications) {
    const auto none = CipherSpec::none(), ecb = CipherSpec::aes128Ecb(), cbc = CipherSpec::aes128Cbc();
    EXPECT_EQ(0, none->id);
    EXPECT_EQ(nullptr, none->cipher);
    EXPECT_EQ(1, ecb->id);
    EXPECT_EQ(0u, ecb->ivSize);
    EXPECT_EQ(16u, ecb->keySize);
    EXPECT_EQ(2, cbc->id);
    EXPECT_EQ(16u, cbc->ivSize);
    EXPECT_EQ(16u, cbc->blockSize);
    EXPECT_EQ(16, EVP_CIPHER_get_key_length(cbc->cipher));
    EXPECT_EQ(EVP_CIPH_CBC_MODE, EVP_CIPHER_get_mode(cbc->cipher));
    EXPECT_EQ(EVP_CIPH_ECB_MODE, EVP_CIPHER_get_mode(ecb->cipher));
}

TEST(CipherSpecTest, EqualityIgnoresIdAndCipher) {
    const auto cbc = CipherSpec::aes128Cbc();
    EXPECT_NE(*cbc, *CipherSpec::aes128Ecb());
    const CipherSpec twin(7, cbc->algo, cbc->mode, cbc->padding, 16, 16, 16, nullptr);
    EXPECT_EQ(*cbc, twin);
    const CipherSpec otherPadding(2, cbc->algo, cbc->mode, PaddingType::none(), 16, 16, 16, cbc->cipher);
    EXPECT_NE(*cbc, otherPadding);
}

TEST(CipherSpecTest, TextForms) {
    EXPECT_EQ("[CipherSpec:AES_128_[CipherMode:CBC]_PKCS5Padding]", CipherSpec::aes128Cbc()->toString());
    EXPECT_EQ("[CipherSpec:NULL_CIPHER_0_[CipherMode:NONE]_NONE]", CipherSpec::none()->toString());
    EXPECT_EQ(
        "    CipherSpec ([CipherSpec:AES_128_[CipherMode:ECB]_PKCS5Padding]):\n"
        "        Cipher Algo:  AES\n"
        "        Cipher Mode:  [CipherMode:ECB]\n"
        "        Padding:  PKCS5Padding\n"
        "        Key Size:  16\n"
        "        Block Size:  16\n"
        "        IV Size:  0\n",
        CipherSpec::aes128Ecb()->toString(1));
    EXPECT_EQ(0u, CipherSpec::aes128Ecb()->toString(2, 1).find("  CipherSpec ("));
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
