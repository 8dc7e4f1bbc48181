#ifndef ZQBINDER_PCCRYPTOGRAPHY_H
#define ZQBINDER_PCCRYPTOGRAPHY_H

#include <cstdint>

#include "CAES128Crypto.h"
#include "PCErrorQueue.h"
#include "PICryptography.h"

namespace QZR0400 {

// End-to-end protection of parcels under one secret that every process of
// the system is given (SetSharedKey). Two keys are derived from it with
// HKDF-SHA256: an AES-128 key for the library's own AES in CBC mode with
// PKCS#7 padding, and an HMAC-SHA256 key for the tag that makes a changed
// ciphertext fail before anything reads it. Each buffer gets a random IV.
// Every failed encryption or decryption is queued in a process-wide error
// queue. Results are 0 or a PCErrorNumber value.
class PCCryptography {
public:
    static const int IV_BYTES = 16;
    static const int TAG_BYTES = 32;
    // A longer secret is refused rather than cut.
    static const int MAX_SECRET = 1024;

    explicit PCCryptography(int unused = 0);
    virtual ~PCCryptography();
    PCCryptography(const PCCryptography&) = delete;
    PCCryptography& operator=(const PCCryptography&) = delete;

    // False in single-process mode and for an empty secret; else derives the
    // keys from the length bytes of key (up to a zero byte), makes the error
    // queue once, true.
    static bool SetSharedKey(const char* key, int length);
    // The settings and whether a key is set; 0 in single-process mode.
    static int GetEncryptEnv(PICryptography::PTEnv* out);
    // A fresh random IV; false when the system has no randomness to give.
    static bool NewIV(uint8_t iv[IV_BYTES]);

    bool Create();
    bool FlagCreate();
    void Destroy();
    // n rounded up to the next multiple of 16, one more block when n is one.
    static int GetEncDataCapacity(int n);
    // CRYPTOGRAPHY_NOT_INITIALIZED without a key or input (not queued);
    // out needs GetEncDataCapacity(length) bytes.
    int Encrypt(const char* in, char* out, int length, int& outLength, const uint8_t iv[IV_BYTES]);
    // out needs length bytes.
    int Decrypt(const char* in, char* out, int length, int& outLength, const uint8_t iv[IV_BYTES]);
    // The tag over the IV, the ciphertext and the words that travel in the
    // clear beside it.
    static int MakeTag(const uint8_t iv[IV_BYTES], const uint8_t* cipher, int length, const uint32_t* words,
                       int count, uint8_t tag[TAG_BYTES]);
    // 0 when tag matches; else DECRYPTION_ERROR, queued.
    static int CheckTag(const uint8_t iv[IV_BYTES], const uint8_t* cipher, int length, const uint32_t* words,
                        int count, const uint8_t tag[TAG_BYTES]);

    // NO_MULTI_PROCESS in single-process mode, CRYPTOGRAPHY_NOT_INITIALIZED
    // before a key; the oldest queued error, or TIMED_OUT after timeout ms.
    static int CheckError(int timeout);
    // NO_MULTI_PROCESS in single-process mode; 0 before a key.
    static int GetErrorCount();
    static void ClearErrorList();
    static void DestroyCryptography();
    static void Finalize();
    static int printError(int code) { return code; }

    static PICryptography::PTEnv m_Encenv;
    static bool m_bSharedKey;
    static PCErrorQueue* m_errorQ;

private:
    static void queueError(int code);

    CAES128Crypto* m_pCrypto;
};

}  // namespace QZR0400

#endif
