#ifndef QUORVEX_OXTA_PKSIGNATURE_H
#define QUORVEX_OXTA_PKSIGNATURE_H

#include <memory>
#include <string>
#include <vector>

#include "ASN1Primitive.h"
#include "Buffer.h"
#include "Digester.h"
#include "FormatPrintable.h"
#include "OpenSSLPKey.h"

namespace quorvex {
namespace oxta {

// A digest paired with a public-key algorithm; the one in use is
// sha1WithRsa, compared by identity.
class PKSignatureAlgo {
public:
    PKSignatureAlgo(std::shared_ptr<const crypto::DigestAlgo> digest, std::shared_ptr<const PKAlgo> keyAlgo)
        : digest_(std::move(digest)), keyAlgo_(std::move(keyAlgo)) {}

    static std::shared_ptr<const PKSignatureAlgo> sha1WithRsa();
    std::string getName() const { return digest_->name + "with" + keyAlgo_->name(); }  // "SHA1withRSA"
    const std::shared_ptr<const crypto::DigestAlgo>& digest() const { return digest_; }
    const std::shared_ptr<const PKAlgo>& keyAlgo() const { return keyAlgo_; }

private:
    std::shared_ptr<const crypto::DigestAlgo> digest_;
    std::shared_ptr<const PKAlgo> keyAlgo_;
};

// A signature record: the version byte, then the raw signature as an
// octet string. Its Base64 text travels in request headers.
class PKSignature : public FormatPrintable {
public:
    using FormatPrintable::toString;
    // Titled "Public-Key-Signature (Version 0x01, SHA1withRSA)".
    std::string toString() const override;

    virtual UInt8 getVersion() const = 0;
    virtual std::shared_ptr<const PKSignatureAlgo> getAlgo() const = 0;
    virtual std::vector<unsigned char> getSignature() const = 0;
    // Writes the version.
    virtual bool encode(Buffer& out) const;

    // The record; empty when it cannot be encoded.
    std::vector<unsigned char> toBytes() const;
    std::vector<unsigned char> toBase64() const;

    // Reads a version 1 record; bytes after it are ignored.
    static std::unique_ptr<PKSignature> decode(const std::vector<unsigned char>& bytes);
    static std::unique_ptr<PKSignature> decode(Buffer& in);
    // None for an algorithm other than sha1WithRsa.
    static std::unique_ptr<PKSignature> create(const std::vector<unsigned char>& signature,
                                               const std::shared_ptr<const PKSignatureAlgo>& algo);
};

// Version 1: an RSA PKCS#1 v1.5 signature over a SHA-1 digest.
class PKSignature01 : public PKSignature {
public:
    explicit PKSignature01(const std::vector<unsigned char>& signature) : signature_(signature) {}

    using PKSignature::toString;
    std::string toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                         const std::string& separator, uint32_t indentSize) const override;
    UInt8 getVersion() const override { return UInt8(1); }
    std::shared_ptr<const PKSignatureAlgo> getAlgo() const override { return PKSignatureAlgo::sha1WithRsa(); }
    std::vector<unsigned char> getSignature() const override { return signature_; }
    bool encode(Buffer& out) const override;

private:
    std::vector<unsigned char> signature_;
};

}  // namespace oxta
}  // namespace quorvex

#endif
