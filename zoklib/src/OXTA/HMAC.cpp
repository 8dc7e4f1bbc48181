#include "HMAC.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>

#include "Base64.h"
#include "OpenSSLFailure.h"

namespace quorvex {
namespace oxta {

namespace {

// Fetched once: fetching looks the algorithm up in OpenSSL's provider store.
EVP_MAC* hmacAlgorithm() {
    static const std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(
        EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr), EVP_MAC_free);
    if (!mac) ZV_OPENSSL_FATAL("EVP_MAC_fetch(HMAC)");
    return mac.get();
}

}  // namespace

HMAC::HMAC(const std::vector<unsigned char>& key) : HMAC(key, crypto::DigestAlgo::sha256()) {}

HMAC::HMAC(const std::vector<unsigned char>& key, std::shared_ptr<const crypto::DigestAlgo> digest)
    : key_(key), digest_(std::move(digest)) {
    init();
}

HMAC::~HMAC() {
    EVP_MAC_CTX_free(ctx_);
    OPENSSL_cleanse(key_.data(), key_.size());
}

void HMAC::init() {
    EVP_MAC_CTX_free(ctx_);
    ctx_ = EVP_MAC_CTX_new(hmacAlgorithm());
    if (ctx_ == nullptr) ZV_OPENSSL_FATAL("EVP_MAC_CTX_new()");
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(
                               OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(digest_->md)), 0),
                           OSSL_PARAM_construct_end()};
    // An empty key is a valid HMAC key, but a null pointer would mean "keep
    // the previous key".
    static const unsigned char noKey = 0;
    if (EVP_MAC_init(ctx_, key_.empty() ? &noKey : key_.data(), key_.size(), params) != 1)
        ZV_OPENSSL_FATAL("EVP_MAC_init()");
}

void HMAC::reset() {
    if (EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1) ZV_OPENSSL_FATAL("EVP_MAC_init()");
}

void HMAC::update(const unsigned char* bytes, size_t length) {
    if (EVP_MAC_update(ctx_, bytes, length) != 1) ZV_OPENSSL_FATAL("EVP_MAC_update()");
}

void HMAC::update(const std::vector<unsigned char>& bytes) {
    update(bytes.data(), bytes.size());
}

std::vector<unsigned char> HMAC::final() {
    std::vector<unsigned char> mac(EVP_MAX_MD_SIZE);
    size_t length = 0;
    if (EVP_MAC_final(ctx_, mac.data(), &length, mac.size()) != 1) ZV_OPENSSL_FATAL("EVP_MAC_final()");
    mac.resize(length);
    return mac;
}

std::vector<unsigned char> HMAC::computeBase64(const unsigned char* bytes, size_t length) {
    reset();
    update(bytes, length);
    return base::Base64::encodeBytes(final());
}

std::vector<unsigned char> HMAC::computeBase64(const std::vector<unsigned char>& bytes) {
    return computeBase64(bytes.data(), bytes.size());
}

}  // namespace oxta
}  // namespace quorvex
