#include "AnswerSeal.h"

#include <openssl/crypto.h>

#include "Cipher.h"
#include "CipherSpec.h"
#include "HMAC.h"
#include "Random.h"
#include "ZLib.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace mediacontrol {

namespace {
constexpr size_t kIvSize = 16;
constexpr size_t kMacSize = 32;
}  // namespace

AnswerSeal::AnswerSeal() {
    const std::vector<uint8_t> cipherKey = base::Random::next(16);
    const std::vector<uint8_t> macKey = base::Random::next(32);
    m_cipherKey.assign(cipherKey.begin(), cipherKey.end());
    m_macKey.assign(macKey.begin(), macKey.end());
}

std::vector<unsigned char> AnswerSeal::mac(const std::string& bytes) const {
    oxta::HMAC hmac(m_macKey);
    hmac.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hmac.final();
}

ZVErr AnswerSeal::seal(const std::string& text, std::string& sealed, size_t& compressedLength) const {
    std::string compressed;
    if (base::ZLib::gzip(compressed, text) != ZVErr()) return ZVErr_Bad;
    const std::vector<uint8_t> ivBytes = base::Random::next(kIvSize);
    const std::vector<unsigned char> iv(ivBytes.begin(), ivBytes.end());
    oxta::SoftwareKeyCipher cipher(oxta::CipherSpec::aes128Cbc(), m_cipherKey);
    std::vector<unsigned char> encrypted;
    if (cipher.initEncrypt(iv) != 0 ||
        cipher.updateAppend(reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size(),
                            encrypted) != 0 ||
        cipher.finalAppend(encrypted) != 0)
        return ZVErr_Bad;
    std::string out(iv.begin(), iv.end());
    out.append(encrypted.begin(), encrypted.end());
    const std::vector<unsigned char> tag = mac(out);
    out.append(tag.begin(), tag.end());
    sealed.swap(out);
    compressedLength = compressed.size();
    return ZVErr();
}

ZVErr AnswerSeal::open(const std::string& sealed, std::string& text) const {
    if (sealed.size() < kIvSize + kMacSize) return ZVErr_Bad;
    const std::string body = sealed.substr(0, sealed.size() - kMacSize);
    const std::vector<unsigned char> tag = mac(body);
    if (CRYPTO_memcmp(tag.data(), sealed.data() + body.size(), kMacSize) != 0) return ZVErr_Bad;
    const std::vector<unsigned char> iv(body.begin(), body.begin() + kIvSize);
    oxta::SoftwareKeyCipher cipher(oxta::CipherSpec::aes128Cbc(), m_cipherKey);
    std::vector<unsigned char> compressed;
    if (cipher.initDecrypt(iv) != 0 ||
        cipher.updateAppend(reinterpret_cast<const unsigned char*>(body.data()) + kIvSize,
                            body.size() - kIvSize, compressed) != 0 ||
        cipher.finalAppend(compressed) != 0)
        return ZVErr_Bad;
    std::string out;
    if (base::ZLib::gunzip(out, std::string(compressed.begin(), compressed.end())) != ZVErr())
        return ZVErr_Bad;
    text.swap(out);
    return ZVErr();
}

}  // namespace mediacontrol
}  // namespace quorvex
