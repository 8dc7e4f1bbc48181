#ifndef QUORVEX_CERTSTATUS_X509OCSP_H
#define QUORVEX_CERTSTATUS_X509OCSP_H

#include <openssl/ocsp.h>

#include <memory>
#include <string>
#include <vector>

#include "CertStatusContext.h"
#include "X509Cert.h"
#include "ZVErr.h"

// The state of one OCSP check; frees what it holds on every path.
class OcspExchange {
public:
    OcspExchange(const std::string& url, int timeoutSeconds,
                 const quorvex::net::MicroTime& deadline = quorvex::net::MicroTime::INFINITE)
        : url(url), timeoutSeconds(timeoutSeconds), deadline(deadline) {}
    ~OcspExchange();
    OcspExchange(const OcspExchange&) = delete;
    OcspExchange& operator=(const OcspExchange&) = delete;

    std::shared_ptr<X509Cert> responderCert() const { return responder; }

    std::string url;
    OCSP_CERTID* certId = nullptr;  // owned by request
    OCSP_REQUEST* request = nullptr;
    OCSP_RESPONSE* response = nullptr;
    OCSP_BASICRESP* basicResponse = nullptr;
    std::shared_ptr<X509Cert> responder;  // belongs to basicResponse, or is the issuer
    int timeoutSeconds;
    quorvex::net::MicroTime deadline;
};

// The OCSP check of cert, concluded like the CRL's (X509Crl.h); good tells
// an answer that said "good" from a certificate without a responder.
quorvex::ZVErr checkOcspStatus(CertStatusFields& fields, const X509Cert& cert, const X509Cert& issuer,
                               bool issuerIsLast, const std::vector<X509*>& upperChain,
                               CertStatusContext* context, bool& good);
quorvex::ZVErr getOcspResponderUrl(const X509Cert& cert, std::string& url);
quorvex::ZVErr fetchOcspResponse(OcspExchange& exchange, const X509Cert& cert, const X509Cert& issuer);
// Takes a response (owned by the exchange from then on) as fetchOcspResponse
// does after the POST, finding its responder among the certificates it
// carries or, when the answer names it, the issuer; for tests and fuzzing.
quorvex::ZVErr acceptOcspResponse(OcspExchange& exchange, OCSP_RESPONSE* response, const X509Cert& issuer);
quorvex::ZVErr validateOcspResponse(OcspExchange& exchange, const X509Cert& issuer,
                                    const std::vector<X509*>& upperChain);
bool verifyOcspSignature(const X509Cert& issuer, OCSP_BASICRESP* basic, const std::vector<X509*>& upperChain);
quorvex::ZVErr hasOcspSigningUsage(const X509Cert& cert, bool& has);
quorvex::ZVErr checkOcspResponder(OcspExchange& exchange, const X509Cert& issuer, bool& needsCheck);
quorvex::ZVErr hasOcspNoCheck(const X509Cert& cert, bool& present);
// Good: ZVErr_OK; revoked: ZVErr_SSLFailure; unknown, missing or stale: ZVErr_SSLCrlOcsp.
quorvex::ZVErr checkOcspCertStatus(OcspExchange& exchange);

// Largest age of a thisUpdate when the answer names no nextUpdate.
constexpr long OCSP_MAX_AGE_SECONDS = 2678400;
// Clock skew allowed for a thisUpdate ahead of now.
constexpr long OCSP_MAX_SKEW_SECONDS = 300;

#endif
