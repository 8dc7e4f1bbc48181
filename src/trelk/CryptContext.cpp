#include "CryptContext.h"

#include <openssl/crypto.h>

#include "Base64.h"
#include "Cipher.h"
#include "CipherWrapper.h"
#include "EncryptionType.h"
#include "HMAC.h"
#include "TrelkLog.h"

namespace quorvex {
namespace trelk {
namespace {

const size_t kHmacKeySize = 32;
const size_t kCipherKeySize = 16;

// The decoded secret is wiped however the construction ends.
struct WipedBytes {
    std::vector<unsigned char> bytes;
    ~WipedBytes() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

}  // namespace

CryptContext::CryptContext(std::shared_ptr<const oxta::CipherWrapper> wrapper,
                           std::shared_ptr<crypto::ICipherContext> cipher, std::shared_ptr<oxta::HMAC> hmac)
    : m_wrapper(std::move(wrapper)), m_cipher(std::move(cipher)), m_hmac(std::move(hmac)) {}

CryptContext::~CryptContext() = default;

std::shared_ptr<CryptContext> CryptContext::create(const std::vector<unsigned char>& sharedSecret) {
    WipedBytes secret{base::Base64::decodeBytes(sharedSecret)};
    if (secret.bytes.size() < kHmacKeySize + kCipherKeySize) {
        trelkLog(50, "CryptContext: the shared secret holds fewer than %zu bytes",
                 kHmacKeySize + kCipherKeySize);
        return nullptr;
    }
    const std::shared_ptr<const oxta::EncryptionType> type = oxta::EncryptionType::current_;
    if (!type || !type->wrapper()) {
        trelkLog(50, "CryptContext: no encryption type is set");
        return nullptr;
    }
    std::shared_ptr<const oxta::CipherSpec> spec;
    switch (type->wrapper()->cipherSpec()->id) {
        case 1:
            spec = oxta::CipherSpec::aes128Ecb();
            break;
        case 2:
            spec = oxta::CipherSpec::aes128Cbc();
            break;
        default:
            trelkLog(50, "CryptContext: encryption type %s does not encrypt", type->name().c_str());
            return nullptr;
    }
    const unsigned char* keys = secret.bytes.data();
    auto cipher = std::make_shared<oxta::SoftwareKeyCipher>(spec, keys + kHmacKeySize, kCipherKeySize);
    WipedBytes hmacKey{std::vector<unsigned char>(keys, keys + kHmacKeySize)};
    auto hmac = std::make_shared<oxta::HMAC>(hmacKey.bytes);
    return std::shared_ptr<CryptContext>(
        new CryptContext(type->wrapper(), std::move(cipher), std::move(hmac)));
}

std::vector<unsigned char> CryptContext::encrypt(const std::vector<unsigned char>& plaintext) {
    const std::vector<unsigned char> envelope = m_wrapper->wrap(plaintext, *m_cipher);
    if (envelope.empty()) return {};
    return base::Base64::encodeBytes(envelope);
}

bool CryptContext::encryptAppend(const unsigned char* plaintext, size_t length, std::string& out) {
    if (!m_wrapper->wrapInto(plaintext, length, *m_cipher, m_envelope) || m_envelope.empty()) return false;
    base::Base64::encodeAppend(m_envelope.data(), m_envelope.size(), out);
    return true;
}

std::vector<unsigned char> CryptContext::decrypt(const std::vector<unsigned char>& ciphertext) {
    const std::vector<unsigned char> envelope = base::Base64::decodeBytes(ciphertext);
    return oxta::CipherWrapper::unwrap(envelope.data(), envelope.size(), *m_cipher);
}

bool CryptContext::hmac(std::vector<unsigned char>& out, const std::vector<unsigned char>& data) {
    return hmac(out, data.data(), data.size());
}

bool CryptContext::hmac(std::vector<unsigned char>& out, const unsigned char* data, size_t length) {
    out = m_hmac->computeBase64(data, length);
    return true;
}

void CryptContext::hmacStart() {
    m_hmac->reset();
}

void CryptContext::hmacAdd(const void* data, size_t length) {
    m_hmac->update(static_cast<const unsigned char*>(data), length);
}

void CryptContext::hmacFinish(std::vector<unsigned char>& out) {
    out = base::Base64::encodeBytes(m_hmac->final());
}

}  // namespace trelk
}  // namespace quorvex
