#ifndef QUORVEX_CRYPTO_CRYPTOSIGNER_H
#define QUORVEX_CRYPTO_CRYPTOSIGNER_H

#include <string>
#include <vector>

#include "HMAC.h"
#include "ICryptoSigner.h"

namespace quorvex {
namespace crypto {

// What every signer shares: its own copy of the header list, written as
// "name: value" lines ahead of the signature. A header list whose names or
// values hold a line break or a NUL (a ticket that would smuggle header
// lines into the request) is refused whole: nothing is written and
// signRequest fails.
class CryptoSigner : public ICryptoSigner {
public:
    explicit CryptoSigner(const HeaderList& headers) : headers_(headers) {}
    const HeaderList& headers() const { return headers_; }

protected:
    // False, with nothing appended, when a name or a value is refused.
    bool writeHeaderLines(net::IHttpStream::Request& request) const;

private:
    HeaderList headers_;
};

// Signs with a symmetric key: "X-HMAC" carries the Base64 HMAC-SHA256 of
// the body, and responses must carry the same over theirs.
class CryptoSignerHmac : public CryptoSigner {
public:
    CryptoSignerHmac(const HeaderList& headers, const std::vector<unsigned char>& key);

    int signRequest(const std::string& body, net::IHttpStream::Request& request) override;
    // Only the first "X-HMAC" value counts; compared in constant time.
    int verifyResponse(const std::string& body, net::IHttpStream& stream) override;
    int sign(std::string& output, const std::string& data) override;

private:
    std::vector<unsigned char> macOf(const std::string& data);

    oxta::HMAC hmac_;
};

// Signs with the device's RSA key: "X-PKSignature" carries the Base64 of the
// signature record (SHA-1 with RSA, PKCS#1 v1.5) of the body. Responses are
// not checked here: the service signs none for these identities, and they
// rest on the verified TLS connection. signRequest answers 3 when the key
// does not load or no signature could be made.
class CryptoSignerPK : public CryptoSigner {
public:
    CryptoSignerPK(const HeaderList& headers, const std::string& privateKeyPem)
        : CryptoSigner(headers), privateKeyPem_(privateKeyPem) {}
    ~CryptoSignerPK() override;

    int signRequest(const std::string& body, net::IHttpStream::Request& request) override;
    int verifyResponse(const std::string&, net::IHttpStream&) override { return 0; }

private:
    std::string privateKeyPem_;
};

// The ECC-link identity: the service expects the two fixed placeholder
// lines "X-ECCLinkSignature: dummy-signature" and "X-ECCLinkCertificate:
// dummy-certificate"; responses rest on TLS, as for CryptoSignerPK.
class CryptoSignerECCLink : public CryptoSigner {
public:
    using CryptoSigner::CryptoSigner;

    int signRequest(const std::string& body, net::IHttpStream::Request& request) override;
    int verifyResponse(const std::string&, net::IHttpStream&) override { return 0; }
};

}  // namespace crypto
}  // namespace quorvex

#endif
