#include "PCCryptography.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstring>
#include <new>

#include "PCErrorNumber.h"
#include "QZRMain.h"

namespace QZR0400 {

namespace {

const int AES_KEY_BYTES = 16;
const int MAC_KEY_BYTES = 32;
const char kInfo[] = "zqbinder parcel keys v1";

uint8_t s_macKey[MAC_KEY_BYTES];

bool Derive(const uint8_t* secret, size_t length, uint8_t* out, size_t outLength) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) return false;
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (!context) return false;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret), length),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kInfo), sizeof kInfo - 1),
        OSSL_PARAM_construct_end()};
    const bool derived = EVP_KDF_derive(context, out, outLength, params) == 1;
    EVP_KDF_CTX_free(context);
    return derived;
}

}  // namespace

const int PCCryptography::IV_BYTES;
const int PCCryptography::TAG_BYTES;
const int PCCryptography::MAX_SECRET;
PICryptography::PTEnv PCCryptography::m_Encenv{};
bool PCCryptography::m_bSharedKey = false;
PCErrorQueue* PCCryptography::m_errorQ = nullptr;

PCCryptography::PCCryptography(int) : m_pCrypto(new (std::nothrow) CAES128Crypto) {}

PCCryptography::~PCCryptography() {
    delete m_pCrypto;
}

bool PCCryptography::SetSharedKey(const char* key, int length) {
    if (g_single || !key || length <= 0 || length > MAX_SECRET) return false;
    const size_t size = strnlen(key, static_cast<size_t>(length));
    if (size == 0) return false;
    uint8_t keys[AES_KEY_BYTES + MAC_KEY_BYTES];
    if (!Derive(reinterpret_cast<const uint8_t*>(key), size, keys, sizeof keys)) return false;
    if (!m_errorQ) {
        PCErrorQueue* queue = new (std::nothrow) PCErrorQueue;
        if (!queue || !queue->Create()) {
            delete queue;
            OPENSSL_cleanse(keys, sizeof keys);
            return false;
        }
        m_errorQ = queue;
    }
    std::memset(&m_Encenv, 0, sizeof m_Encenv);
    std::memcpy(m_Encenv.key, keys, AES_KEY_BYTES);
    std::memcpy(s_macKey, keys + AES_KEY_BYTES, MAC_KEY_BYTES);
    OPENSSL_cleanse(keys, sizeof keys);
    m_Encenv.keyLength = AES_KEY_BYTES;
    m_Encenv.mode = 1;
    m_Encenv.padding = 1;
    m_bSharedKey = true;
    return true;
}

int PCCryptography::GetEncryptEnv(PICryptography::PTEnv* out) {
    if (g_single) return 0;
    if (out) *out = m_Encenv;
    return m_bSharedKey ? 1 : 0;
}

bool PCCryptography::NewIV(uint8_t iv[IV_BYTES]) {
    return RAND_bytes(iv, IV_BYTES) == 1;
}

bool PCCryptography::Create() {
    return m_bSharedKey && m_pCrypto && m_pCrypto->Create();
}

bool PCCryptography::FlagCreate() {
    return m_pCrypto && m_pCrypto->FlagCreate();
}

void PCCryptography::Destroy() {
    if (m_pCrypto) m_pCrypto->Destroy();
}

int PCCryptography::GetEncDataCapacity(int n) {
    return (n / CAES128Crypto::BLOCK + 1) * CAES128Crypto::BLOCK;
}

void PCCryptography::queueError(int code) {
    if (m_errorQ) m_errorQ->PutData(code);
}

int PCCryptography::Encrypt(const char* in, char* out, int length, int& outLength,
                            const uint8_t iv[IV_BYTES]) {
    outLength = 0;
    if (!m_bSharedKey || !in || !m_pCrypto) return PCErrorNumber::CRYPTOGRAPHY_NOT_INITIALIZED;
    int error = m_pCrypto->SetEncKey(m_Encenv.key, iv, m_Encenv.keyLength, CAES128Crypto::BLOCK);
    if (error == 0)
        error = m_pCrypto->Encrypt(reinterpret_cast<const uint8_t*>(in), reinterpret_cast<uint8_t*>(out),
                                   length, outLength, m_Encenv.mode, m_Encenv.padding);
    if (error) queueError(PCErrorNumber::ENCRYPTION_ERROR);
    return error;
}

int PCCryptography::Decrypt(const char* in, char* out, int length, int& outLength,
                            const uint8_t iv[IV_BYTES]) {
    outLength = 0;
    if (!m_bSharedKey || !in || !m_pCrypto) return PCErrorNumber::CRYPTOGRAPHY_NOT_INITIALIZED;
    int error = m_pCrypto->SetDecKey(m_Encenv.key, iv, m_Encenv.keyLength, CAES128Crypto::BLOCK);
    if (error) {
        queueError(PCErrorNumber::ENCRYPTION_ERROR);
        return error;
    }
    error = m_pCrypto->Decrypt(reinterpret_cast<const uint8_t*>(in), reinterpret_cast<uint8_t*>(out), length,
                               outLength, m_Encenv.mode, m_Encenv.padding);
    if (error) queueError(PCErrorNumber::DECRYPTION_ERROR);
    return error;
}

int PCCryptography::MakeTag(const uint8_t iv[IV_BYTES], const uint8_t* cipher, int length,
                            const uint32_t* words, int count, uint8_t tag[TAG_BYTES]) {
    if (!m_bSharedKey) return PCErrorNumber::CRYPTOGRAPHY_NOT_INITIALIZED;
    if (length < 0 || count < 0) return PCErrorNumber::BAD_VALUE;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);
    if (!context) return PCErrorNumber::NO_MEMORY;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_end()};
    // Lengths go in first, so that no split of the bytes between the parts
    // gives the same input.
    const uint32_t lengths[2] = {static_cast<uint32_t>(length), static_cast<uint32_t>(count)};
    size_t written = 0;
    const bool made =
        EVP_MAC_init(context, s_macKey, sizeof s_macKey, params) == 1 &&
        EVP_MAC_update(context, reinterpret_cast<const uint8_t*>(lengths), sizeof lengths) == 1 &&
        EVP_MAC_update(context, iv, IV_BYTES) == 1 &&
        EVP_MAC_update(context, cipher, static_cast<size_t>(length)) == 1 &&
        EVP_MAC_update(context, reinterpret_cast<const uint8_t*>(words),
                       static_cast<size_t>(count) * sizeof(uint32_t)) == 1 &&
        EVP_MAC_final(context, tag, &written, TAG_BYTES) == 1 && written == TAG_BYTES;
    EVP_MAC_CTX_free(context);
    return made ? 0 : PCErrorNumber::ENCRYPTION_ERROR;
}

int PCCryptography::CheckTag(const uint8_t iv[IV_BYTES], const uint8_t* cipher, int length,
                             const uint32_t* words, int count, const uint8_t tag[TAG_BYTES]) {
    uint8_t expected[TAG_BYTES];
    const int error = MakeTag(iv, cipher, length, words, count, expected);
    if (error == 0 && CRYPTO_memcmp(expected, tag, TAG_BYTES) == 0) return 0;
    queueError(PCErrorNumber::DECRYPTION_ERROR);
    return PCErrorNumber::DECRYPTION_ERROR;
}

int PCCryptography::CheckError(int timeout) {
    if (g_single) return PCErrorNumber::NO_MULTI_PROCESS;
    if (!m_errorQ) return PCErrorNumber::CRYPTOGRAPHY_NOT_INITIALIZED;
    int code = 0;
    return m_errorQ->WaitForData(timeout, &code) ? code : PCErrorNumber::TIMED_OUT;
}

int PCCryptography::GetErrorCount() {
    if (g_single) return PCErrorNumber::NO_MULTI_PROCESS;
    return m_errorQ ? m_errorQ->GetSize() : 0;
}

void PCCryptography::ClearErrorList() {
    if (!g_single && m_errorQ) m_errorQ->ClearQueue();
}

void PCCryptography::DestroyCryptography() {
    if (g_single || !m_errorQ) return;
    m_errorQ->Destroy();
    delete m_errorQ;
    m_errorQ = nullptr;
}

void PCCryptography::Finalize() {
    DestroyCryptography();
}

}  // namespace QZR0400
