#include "OpenSSLPKey.h"

#include <openssl/bio.h>

#include "OpenSSLFailure.h"
#include "OxtaUtil.h"

namespace quorvex {
namespace oxta {

std::shared_ptr<const PKAlgo> PKAlgo::rsa() {
    static const auto instance = std::make_shared<const PKAlgo>("RSA");
    return instance;
}

std::shared_ptr<const PKAlgo> OpenSSLPKey::algoOf(const EVP_PKEY* pkey) {
    if (pkey != nullptr && EVP_PKEY_get_base_id(pkey) == EVP_PKEY_RSA) return PKAlgo::rsa();
    return nullptr;
}

std::shared_ptr<EVP_PKEY> OpenSSLPKey::duplicate(const EVP_PKEY* pkey) {
    if (!algoOf(pkey)) return nullptr;
    EVP_PKEY* copy = EVP_PKEY_dup(const_cast<EVP_PKEY*>(pkey));
    if (copy == nullptr) ZV_OPENSSL_FATAL("EVP_PKEY_dup(pkey) in OpenSSLPKey::duplicate()");
    return std::shared_ptr<EVP_PKEY>(copy, EVP_PKEY_free);
}

std::shared_ptr<OpenSSLPKey> OpenSSLPKey::create(const EVP_PKEY* pkey) {
    std::shared_ptr<EVP_PKEY> copy = duplicate(pkey);
    if (!copy) return nullptr;
    return std::make_shared<OpenSSLPKey>(std::move(copy));
}

OpenSSLPKey& OpenSSLPKey::operator=(const OpenSSLPKey& other) {
    if (this != &other) pkey_ = duplicate(other.pkey_.get());
    return *this;
}

std::shared_ptr<EVP_PKEY> OpenSSLPKey::rsaKey() const {
    return getAlgo() == PKAlgo::rsa() ? pkey_ : nullptr;
}

bool OpenSSLPKey::operator==(const OpenSSLPKey& other) const {
    return this == &other || EVP_PKEY_eq(pkey_.get(), other.pkey_.get()) == 1;
}

std::string OpenSSLPKey::print(const EVP_PKEY* pkey, int indent) {
    if (!algoOf(pkey)) return "Unknown algo, bad pkey";
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio) ZV_OPENSSL_FATAL("BIO_new() in OpenSSLPKey::print(pkey)");
    if (EVP_PKEY_print_public(bio.get(), pkey, indent, nullptr) != 1)
        ZV_OPENSSL_FATAL("EVP_PKEY_print_public() in OpenSSLPKey::print(pkey)");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || data == nullptr) ZV_OPENSSL_FATAL("BIO_get_mem_data() in OpenSSLPKey::print(pkey)");
    return std::string(data, static_cast<size_t>(length));
}

std::string OpenSSLPKey::toString(const std::string& name, uint32_t, uint32_t indentLevel, const std::string&,
                                  uint32_t indentSize) const {
    return headingLine(name, indentLevel, indentSize) +
           print(pkey_.get(), static_cast<int>((indentLevel + 1) * indentSize));
}

std::string OpenSSLPKey::toString() const {
    const PrintFormat& format = PrintFormat::defaults();
    const auto algo = getAlgo();
    return toString("OpenSSL-PKEY (" + (algo ? algo->name() : std::string()) + ")", format.lineWidth,
                    format.indentLevel, format.separator, format.indentSize);
}

}  // namespace oxta
}  // namespace quorvex
