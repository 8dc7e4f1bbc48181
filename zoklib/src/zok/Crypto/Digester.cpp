#include "Digester.h"

#include <openssl/obj_mac.h>

#include "OpenSSLFailure.h"

namespace quorvex {
namespace crypto {

DigestAlgo::DigestAlgo(std::string name, int nid, const EVP_MD* md)
    : name(std::move(name)), nid(nid), md(md) {}

std::shared_ptr<DigestAlgo> DigestAlgo::sha1() {
    return std::make_shared<DigestAlgo>("SHA1", NID_sha1, EVP_sha1());
}

std::shared_ptr<DigestAlgo> DigestAlgo::sha224() {
    return std::make_shared<DigestAlgo>("SHA224", NID_sha224, EVP_sha224());
}

std::shared_ptr<DigestAlgo> DigestAlgo::sha256() {
    return std::make_shared<DigestAlgo>("SHA256", NID_sha256, EVP_sha256());
}

std::shared_ptr<DigestAlgo> DigestAlgo::sha384() {
    return std::make_shared<DigestAlgo>("SHA384", NID_sha384, EVP_sha384());
}

std::shared_ptr<DigestAlgo> DigestAlgo::sha512() {
    return std::make_shared<DigestAlgo>("SHA512", NID_sha512, EVP_sha512());
}

Digester::Digester(std::shared_ptr<const DigestAlgo> algo) : algo_(std::move(algo)), ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) ZV_OPENSSL_FATAL("EVP_MD_CTX_new()");
}

Digester::~Digester() {
    EVP_MD_CTX_free(ctx_);
}

void Digester::init() {
    if (EVP_DigestInit_ex(ctx_, algo_->md, nullptr) != 1) ZV_OPENSSL_FATAL("EVP_DigestInit_ex()");
}

bool Digester::update(const unsigned char* bytes, size_t length) {
    if (EVP_DigestUpdate(ctx_, bytes, length) != 1) ZV_OPENSSL_FATAL("EVP_DigestUpdate()");
    return true;
}

bool Digester::update(const std::vector<unsigned char>& bytes) {
    return update(bytes.data(), bytes.size());
}

bool Digester::update(const std::string& text) {
    return update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::vector<unsigned char> Digester::final() {
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, digest.data(), &length) != 1) ZV_OPENSSL_FATAL("EVP_DigestFinal_ex()");
    digest.resize(length);
    return digest;
}

}  // namespace crypto
}  // namespace quorvex
