#include "CAES128Crypto.h"

#include <cstring>
#include <new>

#include "PCErrorNumber.h"
#include "PCLog.h"

namespace QZR0400 {

namespace {

const int MODE_CBC = 1;
const int MODE_CFB = 2;
const int MODE_CTR = 3;

void Xor(uint8_t* out, const uint8_t* a, const uint8_t* b, int n) {
    for (int i = 0; i < n; ++i) out[i] = a[i] ^ b[i];
}

// The counter as one 128-bit big-endian number.
void Increment(uint8_t* counter) {
    for (int i = CAES128Crypto::BLOCK - 1; i >= 0; --i)
        if (++counter[i] != 0) break;
}

}  // namespace

const int CAES128Crypto::BLOCK;

CAES128Crypto::CAES128Crypto()
    : created(false),
      blockSize(BLOCK),
      m_pRndAlg(nullptr),
      hasEncKey(false),
      hasDecKey(false),
      ivBuffer(nullptr),
      ivLength(0) {}

CAES128Crypto::~CAES128Crypto() {
    // Key material does not outlive the object.
    std::memset(encSchedule, 0, sizeof encSchedule);
    std::memset(decSchedule, 0, sizeof decSchedule);
    delete m_pRndAlg;
    delete[] ivBuffer;
}

bool CAES128Crypto::Create() {
    if (!m_pRndAlg) m_pRndAlg = new (std::nothrow) PCRijndael_alg_fst;
    if (!m_pRndAlg) {
        PCLog::_PCAssert_Return_Rel("m_pRndAlg", "ZQBinder/Common/Src/Single/PCRijndael", __LINE__);
        return false;
    }
    created = true;
    return true;
}

void CAES128Crypto::SetIV(const uint8_t* iv, int length) {
    if (!ivBuffer) {
        ivBuffer = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
        if (!ivBuffer) return;
        ivLength = length;
    }
    std::memcpy(ivBuffer, iv, static_cast<size_t>(length < ivLength ? length : ivLength));
}

int CAES128Crypto::SetEncKey(const uint8_t* key, const uint8_t* iv, int, int size) {
    if (size != BLOCK || !key || !iv) return PCErrorNumber::KEY_SIZE_ERROR;
    if (PCRijndael_alg_fst::rijndaelKeySetupEnc(encSchedule, key, size * 8) != 10)
        return PCErrorNumber::KEY_INIT_ERROR;
    SetIV(iv, size);
    if (!ivBuffer) return PCErrorNumber::NO_MEMORY;
    blockSize = size;
    hasEncKey = true;
    return 0;
}

int CAES128Crypto::SetDecKey(const uint8_t* key, const uint8_t* iv, int, int size) {
    if (size != BLOCK || !key || !iv) return PCErrorNumber::KEY_SIZE_ERROR;
    if (PCRijndael_alg_fst::rijndaelKeySetupDec(decSchedule, key, size * 8) != 10)
        return PCErrorNumber::KEY_INIT_ERROR;
    // CFB and CTR decrypt with the forward cipher.
    PCRijndael_alg_fst::rijndaelKeySetupEnc(encSchedule, key, size * 8);
    SetIV(iv, size);
    if (!ivBuffer) return PCErrorNumber::NO_MEMORY;
    blockSize = size;
    hasDecKey = true;
    return 0;
}

void CAES128Crypto::EncryptOneBlock(const uint8_t* in, uint8_t* out) const {
    PCRijndael_alg_fst::rijndaelEncrypt(encSchedule, 10, in, out);
}

void CAES128Crypto::DecryptOneBlock(const uint8_t* in, uint8_t* out) const {
    PCRijndael_alg_fst::rijndaelDecrypt(decSchedule, 10, in, out);
}

void CAES128Crypto::encryptBlock(const uint8_t* in, uint8_t* out, int n, int mode) {
    uint8_t stream[BLOCK];
    switch (mode) {
        case MODE_CBC:
            Xor(stream, in, ivBuffer, BLOCK);
            EncryptOneBlock(stream, out);
            std::memcpy(ivBuffer, out, BLOCK);
            break;
        case MODE_CFB:
            EncryptOneBlock(ivBuffer, stream);
            Xor(out, in, stream, n);
            std::memcpy(ivBuffer, out, static_cast<size_t>(n));
            break;
        case MODE_CTR:
            EncryptOneBlock(ivBuffer, stream);
            Xor(out, in, stream, n);
            Increment(ivBuffer);
            break;
        default:
            EncryptOneBlock(in, out);
    }
}

void CAES128Crypto::decryptBlock(const uint8_t* in, uint8_t* out, int n, int mode) {
    uint8_t stream[BLOCK];
    switch (mode) {
        case MODE_CFB:
            EncryptOneBlock(ivBuffer, stream);
            std::memcpy(ivBuffer, in, static_cast<size_t>(n));
            Xor(out, in, stream, n);
            break;
        case MODE_CTR:  // the same keystream both ways
            encryptBlock(in, out, n, mode);
            break;
        default:
            DecryptOneBlock(in, out);
    }
}

int CAES128Crypto::Encrypt(const uint8_t* in, uint8_t* out, int length, int& outLength, int mode,
                           int padding) {
    outLength = 0;
    if (!hasEncKey) return PCErrorNumber::KEY_INIT_ERROR;
    if (length < 0 || (length && !in) || !out) return PCErrorNumber::BAD_VALUE;
    const int whole = length / BLOCK;
    const int rest = length % BLOCK;
    if (padding != 1 && mode != MODE_CTR && (length == 0 || rest != 0))
        return PCErrorNumber::BLOCK_SIZE_ERROR;
    for (int i = 0; i < whole; ++i) {
        encryptBlock(in + i * BLOCK, out + i * BLOCK, BLOCK, mode);
        outLength += BLOCK;
    }
    if (padding == 1) {
        uint8_t last[BLOCK];
        const uint8_t pad = static_cast<uint8_t>(BLOCK - rest);
        if (rest) std::memcpy(last, in + whole * BLOCK, static_cast<size_t>(rest));
        std::memset(last + rest, pad, pad);
        encryptBlock(last, out + whole * BLOCK, BLOCK, mode);
        outLength += BLOCK;
    } else if (rest) {
        encryptBlock(in + whole * BLOCK, out + whole * BLOCK, rest, mode);
        outLength += rest;
    }
    return 0;
}

int CAES128Crypto::Decrypt(const uint8_t* in, uint8_t* out, int length, int& outLength, int mode,
                           int padding) {
    outLength = 0;
    if (!hasDecKey) return PCErrorNumber::KEY_INIT_ERROR;
    if (length < 0 || (length && !in) || !out) return PCErrorNumber::BAD_VALUE;
    if (mode != MODE_CTR && (length == 0 || length % BLOCK != 0)) return PCErrorNumber::BLOCK_SIZE_ERROR;
    if (padding == 1 && length == 0) return PCErrorNumber::BLOCK_SIZE_ERROR;
    // CBC decryption chains from a copy: the IV buffer stays as it was.
    uint8_t chain[BLOCK];
    if (mode == MODE_CBC) std::memcpy(chain, ivBuffer, BLOCK);
    for (int at = 0; at < length; at += BLOCK) {
        const int n = length - at < BLOCK ? length - at : BLOCK;
        if (mode == MODE_CBC) {
            uint8_t plain[BLOCK];
            DecryptOneBlock(in + at, plain);
            Xor(plain, plain, chain, BLOCK);
            std::memcpy(chain, in + at, BLOCK);
            std::memcpy(out + at, plain, BLOCK);
        } else {
            decryptBlock(in + at, out + at, n, mode);
        }
        outLength += n;
    }
    if (padding != 1) return 0;
    const uint8_t pad = out[outLength - 1];
    if (pad == 0 || pad > BLOCK || pad > outLength) {
        outLength = 0;
        return PCErrorNumber::PADDING_VALUE_ERROR;
    }
    for (int i = 1; i <= pad; ++i)
        if (out[outLength - i] != pad) {
            outLength = 0;
            return PCErrorNumber::PADDING_CHECK_ERROR;
        }
    outLength -= pad;
    return 0;
}

}  // namespace QZR0400
