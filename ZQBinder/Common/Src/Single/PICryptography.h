#ifndef ZQBINDER_PICRYPTOGRAPHY_H
#define ZQBINDER_PICRYPTOGRAPHY_H

#include <cstdint>

namespace QZR0400 {

// A block cipher over whole buffers. Results are 0 or a PCErrorNumber value.
class PICryptography {
public:
    // The cipher settings.
    struct PTEnv {
        uint8_t key[32];  // the first 16 bytes are the AES-128 key
        uint8_t iv[16];
        uint16_t mode;     // 1 CBC, 2 CFB, 3 CTR, other ECB
        uint16_t padding;  // 1 PKCS#7, other none
        int keyLength;
    };

    virtual ~PICryptography() {}
    virtual bool Create() = 0;
    virtual bool FlagCreate() = 0;
    virtual void Destroy() = 0;
    virtual int Encrypt(const uint8_t* in, uint8_t* out, int length, int& outLength, int mode,
                        int padding) = 0;
    virtual int Decrypt(const uint8_t* in, uint8_t* out, int length, int& outLength, int mode,
                        int padding) = 0;
    virtual int SetEncKey(const uint8_t* key, const uint8_t* iv, int keyLength, int blockSize) = 0;
    virtual int SetDecKey(const uint8_t* key, const uint8_t* iv, int keyLength, int blockSize) = 0;
};

}  // namespace QZR0400

#endif
