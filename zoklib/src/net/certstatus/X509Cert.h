#ifndef QUORVEX_CERTSTATUS_X509CERT_H
#define QUORVEX_CERTSTATUS_X509CERT_H

#include <openssl/x509.h>

#include <map>
#include <string>
#include <vector>

#include "CertCache.h"

// The report fields of one certificate; adding a present key keeps the
// first value (use insert/emplace, never operator[]).
typedef std::map<std::string, std::string> CertStatusFields;

// A non-owning handle of one certificate: the verified chain or an OCSP
// response keeps the certificate alive while the handle is used. Every
// accessor of an empty handle gives an empty text or no object.
class X509Cert {
public:
    X509Cert() = default;
    explicit X509Cert(X509* certificate) : m_certificate(certificate) {}

    X509* get() const { return m_certificate; }
    bool empty() const { return m_certificate == nullptr; }

    X509_NAME* subjectName() const;
    X509_NAME* issuerName() const;
    ASN1_INTEGER* serialNumber() const;
    std::string commonName() const;
    std::string subjectText() const;
    std::string issuerText() const;
    // Upper-case hexadecimal without leading zero bytes.
    std::string serialText() const;
    std::string notBeforeText() const;
    std::string notAfterText() const;
    CertEntry toCertEntry() const;
    bool verifiesCrl(X509_CRL* crl) const;

private:
    X509* m_certificate = nullptr;
};

// The printed form of a certificate time (either ASN.1 form); for a missing
// or malformed time, the UTCTime text of one second before now.
void certTimeText(const ASN1_TIME* time, std::string& text);

CertStatusFields certFields(const std::string& commonName, const X509Cert& cert);
CertStatusFields responderFields(const CertStatusFields& fields, const X509Cert& responder);
CertStatusFields untrustedChainFields(X509_STORE_CTX* storeContext);

enum RevocationPointKind { CRL_POINTS = 0, OCSP_POINTS = 1 };
// Each URL followed by one space, under "crlpoint" or "ocsppoint".
void addRevocationPoints(CertStatusFields& fields, const std::vector<std::string>& urls, int kind);

#endif
