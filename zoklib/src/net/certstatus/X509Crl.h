#ifndef QUORVEX_CERTSTATUS_X509CRL_H
#define QUORVEX_CERTSTATUS_X509CRL_H

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "CertStatusContext.h"
#include "MicroTime.h"
#include "X509Cert.h"
#include "ZVErr.h"

// Revocation checks answer ZVErr_OK (not revoked, or nothing to check),
// ZVErr_SSLFailure (revoked or malformed: the handshake fails) or
// ZVErr_SSLCrlOcsp (the status could not be established: tolerated while the
// certificate's error-cache entry is younger than that cache's lifetime).

// The CRL of one distribution point during one check.
class X509Crl {
public:
    X509Crl(const std::string& url, int timeoutSeconds,
            const quorvex::net::MicroTime& deadline = quorvex::net::MicroTime::INFINITE);
    ~X509Crl();
    X509Crl(const X509Crl&) = delete;
    X509Crl& operator=(const X509Crl&) = delete;

    // Downloads and decodes (PEM or DER).
    quorvex::ZVErr fetch();
    // Issuer name, signature, an unpassed nextUpdate and a thisUpdate not
    // ahead of now.
    quorvex::ZVErr validate(const X509Cert& issuer) const;
    // ZVErr_SSLFailure when the CRL lists cert with a passed revocation date;
    // ZVErr_SSLCrlOcsp when it lists it with a date still ahead.
    quorvex::ZVErr checkCertificate(const X509Cert& cert) const;
    // Decodes a body as fetch does; for tests and fuzzing.
    quorvex::ZVErr decode(const std::string& body);

private:
    std::string m_url;
    X509_CRL* m_crl = nullptr;
    int m_timeoutSeconds;
    quorvex::net::MicroTime m_deadline;
};

// Clock skew allowed for a thisUpdate ahead of now.
constexpr long CRL_MAX_SKEW_SECONDS = 300;

quorvex::ZVErr checkCrlStatus(CertStatusFields& fields, const X509Cert& cert, const X509Cert& issuer,
                              bool issuerIsLast, CertStatusContext* context);
// Lets a hard failure through (status 2); keeps a soft one in the error
// cache, turning it hard (status 3) once the entry outlived the cache's lifetime.
quorvex::ZVErr concludeCertStatusFailure(CertStatusFields fields, const X509Cert& cert,
                                         const quorvex::ZVErr& result, CertStatusContext* context);
quorvex::ZVErr getCrlDistributionPoints(const X509Cert& cert, std::vector<std::string>& urls);
quorvex::ZVErr hasCrlSignUsage(const X509Cert& cert, bool& has);

#endif
