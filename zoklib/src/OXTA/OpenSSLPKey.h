#ifndef QUORVEX_OXTA_OPENSSLPKEY_H
#define QUORVEX_OXTA_OPENSSLPKEY_H

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "FormatPrintable.h"

namespace quorvex {
namespace oxta {

// A public-key algorithm; RSA is the only one, compared by identity.
class PKAlgo {
public:
    explicit PKAlgo(std::string name) : name_(std::move(name)) {}
    static std::shared_ptr<const PKAlgo> rsa();
    std::string name() const { return name_; }

private:
    std::string name_;
};

// Owns one OpenSSL key of a supported type (RSA) for the key handles that
// share it. Printing shows the public components only.
class OpenSSLPKey : private FormatPrintable {
public:
    explicit OpenSSLPKey(std::shared_ptr<EVP_PKEY> pkey) : pkey_(std::move(pkey)) {}
    OpenSSLPKey(const OpenSSLPKey&) = delete;
    // Takes a duplicate of the other's key.
    OpenSSLPKey& operator=(const OpenSSLPKey& other);

    // A new object over a duplicate of the borrowed key; empty for a type
    // other than RSA.
    static std::shared_ptr<OpenSSLPKey> create(const EVP_PKEY* pkey);
    // A new EVP_PKEY holding the same key; empty for a type other than RSA.
    static std::shared_ptr<EVP_PKEY> duplicate(const EVP_PKEY* pkey);
    static std::shared_ptr<const PKAlgo> algoOf(const EVP_PKEY* pkey);
    // The public components as OpenSSL prints them, at the given indent.
    static std::string print(const EVP_PKEY* pkey, int indent);

    std::shared_ptr<const PKAlgo> getAlgo() const { return algoOf(pkey_.get()); }
    EVP_PKEY* get() const { return pkey_.get(); }
    // The key to sign and verify with as RSA, held for as long as the caller
    // needs it; empty when the key is not RSA. This stands for toRSA, which
    // handed out the bare RSA key: OpenSSL 3 signs and verifies RSA through
    // the EVP_PKEY itself, so every caller that wants "the key's RSA key"
    // calls this.
    std::shared_ptr<EVP_PKEY> rsaKey() const;

    // Same type and same public components: a private key equals its own
    // public key.
    bool operator==(const OpenSSLPKey& other) const;
    bool operator!=(const OpenSSLPKey& other) const { return !(*this == other); }

    // A heading line and the key's public components one level deeper.
    std::string toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                         const std::string& separator, uint32_t indentSize) const override;
    // Titled "OpenSSL-PKEY (RSA)".
    std::string toString() const override;

private:
    std::shared_ptr<EVP_PKEY> pkey_;
};

}  // namespace oxta
}  // namespace quorvex

#endif
