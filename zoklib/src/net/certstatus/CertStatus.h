#ifndef QUORVEX_CERTSTATUS_CERTSTATUS_H
#define QUORVEX_CERTSTATUS_CERTSTATUS_H

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>

#include "CertCache.h"

// The certificate-status (revocation) check of TLS server chains, as the TLS
// verification callbacks of the network stack call it.

struct CertStatusCheckParams;

// Asked for extra trust (PEM text) when OpenSSL rejected the chain.
typedef std::string (*CertStatusTrustFallback)(X509_STORE_CTX* store, CertStatusCheckParams* params);

// One call's parameters, filled by the caller on its stack.
struct CertStatusCheckParams {
    std::shared_ptr<CertCache> validCache;  // certificates found good; may be empty
    std::shared_ptr<CertCache> errorCache;  // certificates whose check did not complete; may be empty
    // Non-zero: logs go to "CRLOCSP" with certificate-status records; zero:
    // logs go to "SSL" and no records are sent.
    intptr_t reportEvents = 0;
    // Zero: OpenSSL's verdict stands unchanged.
    uint8_t checkRevocation = 0;
    CertStatusTrustFallback trustFallback = nullptr;
    // Limit of each OCSP or CRL fetch; below 1 means 60.
    int32_t timeoutSeconds = 60;
    // Output: 0 nothing to report, 1 the chain was not verified.
    int32_t status = 0;
};

// The body of an OpenSSL verify callback: non-zero accepts the certificate
// at the store context's current depth, 0 fails the handshake. Runs on the
// handshaking thread. Until the revocation checker exists this returns the
// chain check's own result (preverify) in every case.
int verifyCertificateStatus(int preverify, X509_STORE_CTX* store, CertStatusCheckParams* params);

// Let the CRL and OCSP fetchers run, or stop them (at shutdown), each under
// its process-wide mutex ("X509CRL_SHUTDOWN_MUTEX", "X509OCSP_SHUTDOWN_MUTEX").
void certStatusStart();
void certStatusStop();
// Whether the fetchers have been told to stop.
bool certStatusStopped();

#endif
