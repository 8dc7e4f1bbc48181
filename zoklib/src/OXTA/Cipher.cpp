#include "Cipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <climits>
#include <cstring>

#include "OpenSSLFailure.h"

namespace quorvex {
namespace crypto {

int ICipherContext::updateAppend(const unsigned char* in, size_t length, std::vector<unsigned char>& out) {
    std::vector<unsigned char> produced;
    if (update(std::vector<unsigned char>(in, in + length), produced) != 0) return 1;
    out.insert(out.end(), produced.begin(), produced.end());
    return 0;
}

int ICipherContext::finalAppend(std::vector<unsigned char>& out) {
    std::vector<unsigned char> produced;
    if (final(produced) != 0) return 1;
    out.insert(out.end(), produced.begin(), produced.end());
    return 0;
}

namespace {

// What an appending step made, copied to the caller's memory.
int copyOut(int result, const std::vector<unsigned char>& bytes, unsigned char* out, size_t& produced) {
    produced = 0;
    if (result != 0) return result;
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    produced = bytes.size();
    return 0;
}

}  // namespace

int ICipherContext::updateInto(const unsigned char* in, size_t length, unsigned char* out, size_t& produced) {
    std::vector<unsigned char> bytes;
    return copyOut(updateAppend(in, length, bytes), bytes, out, produced);
}

int ICipherContext::finalInto(unsigned char* out, size_t& produced) {
    std::vector<unsigned char> bytes;
    return copyOut(finalAppend(bytes), bytes, out, produced);
}

}  // namespace crypto

namespace oxta {

int NullCipher::update(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
    out = in;
    return 0;
}

int NullCipher::final(std::vector<unsigned char>& out) {
    out.clear();
    return 0;
}

int NullCipher::updateAppend(const unsigned char* in, size_t length, std::vector<unsigned char>& out) {
    out.insert(out.end(), in, in + length);
    return 0;
}

int NullCipher::updateInto(const unsigned char* in, size_t length, unsigned char* out, size_t& produced) {
    if (length != 0) std::memcpy(out, in, length);
    produced = length;
    return 0;
}

SoftwareKeyCipher::SoftwareKeyCipher(std::shared_ptr<const CipherSpec> spec,
                                     const std::vector<unsigned char>& key)
    : SoftwareKeyCipher(std::move(spec), key.data(), key.size()) {}

SoftwareKeyCipher::SoftwareKeyCipher(std::shared_ptr<const CipherSpec> spec, const unsigned char* key,
                                     size_t length)
    : Cipher(std::move(spec)), ctx_(EVP_CIPHER_CTX_new()), key_(key, key + length) {
    if (ctx_ == nullptr) ZV_OPENSSL_FATAL("EVP_CIPHER_CTX_new()");
}

SoftwareKeyCipher::~SoftwareKeyCipher() {
    EVP_CIPHER_CTX_free(ctx_);
    OPENSSL_cleanse(key_.data(), key_.size());
}

int SoftwareKeyCipher::initEncrypt(const std::vector<unsigned char>& iv) {
    return init(iv, Encrypt);
}

int SoftwareKeyCipher::initDecrypt(const std::vector<unsigned char>& iv) {
    return init(iv, Decrypt);
}

int SoftwareKeyCipher::init(const std::vector<unsigned char>& iv, int direction) {
    if (spec_->mode == CipherMode::ecb() || spec_->mode == CipherMode::none())
        return initContext(nullptr, direction);
    if (iv.empty() || iv.size() != spec_->ivSize) return 1;
    const std::vector<unsigned char> copy = iv;
    return initContext(copy.data(), direction);
}

int SoftwareKeyCipher::initEncryptContext(const unsigned char* iv) {
    return initContext(iv, Encrypt);
}

int SoftwareKeyCipher::initDecryptContext(const unsigned char* iv) {
    return initContext(iv, Decrypt);
}

int SoftwareKeyCipher::initContext(const unsigned char* iv, int direction) {
    direction_ = direction;
    if (key_.size() != spec_->keySize) return 1;
    // The key schedule of the direction last started stays in the context:
    // a message after another of the same direction sets only its IV (which
    // also drops whatever the previous message left unfinished).
    const bool keyed = keyedFor_ == direction;
    const EVP_CIPHER* cipher = keyed ? nullptr : spec_->cipher;
    const unsigned char* key = keyed ? nullptr : key_.data();
    const int started = direction == Encrypt ? EVP_EncryptInit_ex(ctx_, cipher, nullptr, key, iv)
                                             : EVP_DecryptInit_ex(ctx_, cipher, nullptr, key, iv);
    keyedFor_ = started == 1 ? direction : kNotKeyed;
    return started == 1 ? 0 : 1;
}

int SoftwareKeyCipher::updateAppend(const unsigned char* in, size_t length, std::vector<unsigned char>& out) {
    const size_t start = out.size();
    out.resize(start + length + spec_->blockSize);
    size_t produced = 0;
    const int result = updateInto(in, length, out.data() + start, produced);
    out.resize(start + produced);
    return result;
}

int SoftwareKeyCipher::updateInto(const unsigned char* in, size_t length, unsigned char* out,
                                  size_t& produced) {
    produced = 0;
    // OpenSSL counts in int: long input goes through in pieces.
    const size_t maxPiece = size_t(1) << 30;
    size_t done = 0;
    do {
        const size_t piece = std::min(maxPiece, length - done);
        int made = 0;
        const int ok =
            direction_ == Encrypt
                ? EVP_EncryptUpdate(ctx_, out + produced, &made, in + done, static_cast<int>(piece))
                : EVP_DecryptUpdate(ctx_, out + produced, &made, in + done, static_cast<int>(piece));
        if (ok != 1) {
            // A chunk shorter than a block that produced nothing is no failure.
            if (made == 0 && piece < spec_->blockSize) return 0;
            produced = 0;
            ERR_clear_error();  // bad input, not a fault to report later
            return 1;
        }
        produced += static_cast<size_t>(made);
        done += piece;
    } while (done < length);
    return 0;
}

int SoftwareKeyCipher::update(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
    out.clear();
    return updateAppend(in.data(), in.size(), out);
}

int SoftwareKeyCipher::finalAppend(std::vector<unsigned char>& out) {
    const size_t at = out.size();
    out.resize(at + spec_->blockSize);
    size_t produced = 0;
    const int result = finalInto(out.data() + at, produced);
    out.resize(at + produced);
    return result;
}

int SoftwareKeyCipher::finalInto(unsigned char* out, size_t& produced) {
    produced = 0;
    int made = 0;
    const int ok =
        direction_ == Encrypt ? EVP_EncryptFinal_ex(ctx_, out, &made) : EVP_DecryptFinal_ex(ctx_, out, &made);
    if (ok != 1) {
        ERR_clear_error();  // bad padding or key: bad input, not a fault to report later
        return 1;
    }
    produced = static_cast<size_t>(made);
    return 0;
}

int SoftwareKeyCipher::final(std::vector<unsigned char>& out) {
    out.clear();
    if (finalAppend(out) == 0) return 0;
    out.assign(spec_->blockSize, 0);
    return 1;
}

}  // namespace oxta
}  // namespace quorvex
