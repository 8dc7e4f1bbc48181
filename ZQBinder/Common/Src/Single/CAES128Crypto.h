#ifndef ZQBINDER_CAES128CRYPTO_H
#define ZQBINDER_CAES128CRYPTO_H

#include <cstdint>

#include "PCRijndael_alg_fst.h"
#include "PICryptography.h"

namespace QZR0400 {

// AES-128 in CBC, 128-bit CFB, CTR or ECB mode, with PKCS#7 padding or
// none. The IV buffer carries the chaining value or counter from block to
// block (CBC decryption leaves it as it was), so keys and IV are set again
// before each buffer.
class CAES128Crypto : public PICryptography {
public:
    static const int BLOCK = 16;

    CAES128Crypto();
    ~CAES128Crypto() override;
    bool Create() override;
    bool FlagCreate() override { return created; }
    void Destroy() override { created = false; }
    // out needs room for length rounded up to the next whole block (one
    // more block when length is a multiple) with padding, length without.
    int Encrypt(const uint8_t* in, uint8_t* out, int length, int& outLength, int mode, int padding) override;
    // out needs room for length bytes.
    int Decrypt(const uint8_t* in, uint8_t* out, int length, int& outLength, int mode, int padding) override;
    // Only blockSize 16 (AES-128) is taken; keyLength is not used.
    int SetEncKey(const uint8_t* key, const uint8_t* iv, int keyLength, int blockSize) override;
    int SetDecKey(const uint8_t* key, const uint8_t* iv, int keyLength, int blockSize) override;
    void SetIV(const uint8_t* iv, int length);
    void EncryptOneBlock(const uint8_t* in, uint8_t* out) const;
    void DecryptOneBlock(const uint8_t* in, uint8_t* out) const;

    bool created;
    int blockSize;
    PCRijndael_alg_fst* m_pRndAlg;
    uint32_t encSchedule[44];
    uint32_t decSchedule[44];
    bool hasEncKey;
    bool hasDecKey;
    uint8_t* ivBuffer;
    int ivLength;

private:
    // One block (or the final part of one in CTR mode) in the mode.
    void encryptBlock(const uint8_t* in, uint8_t* out, int n, int mode);
    // Any mode but CBC, which chains from a copy.
    void decryptBlock(const uint8_t* in, uint8_t* out, int n, int mode);
};

}  // namespace QZR0400

#endif
