#ifndef QUORVEX_CERTSTATUS_CERTSTATUS_H
#define QUORVEX_CERTSTATUS_CERTSTATUS_H

#include <openssl/x509.h>

#include <vector>

#include "CertCache.h"
#include "CertStatusContext.h"
#include "RevocationFetch.h"
#include "X509Cert.h"
#include "ZVErr.h"

// The revocation check of TLS server chains, as the TLS verification
// callbacks call it.

// The body of an OpenSSL verify callback: non-zero accepts the certificate
// at the store context's current depth, 0 fails the handshake. Runs on the
// handshaking thread. On the end-entity certificate's call it walks the
// chain from the certificate below the top down to the leaf, consulting the
// caches, then the CRLs, then OCSP.
//
// A chain OpenSSL refused for want of an anchor may be rescued once per
// handshake by the context's extra CA certificates: a separate verification
// over a copy of the trust store plus those certificates, accepted only when
// it succeeds outright. The shared trust store is never changed.
int verifyCertificateStatus(int preverify, X509_STORE_CTX* store, CertStatusContext* context);

// The status of chain[issuerIndex - 1], checked against chain[issuerIndex].
quorvex::ZVErr checkCertificateStatus(const std::vector<X509Cert>& chain, size_t issuerIndex,
                                      CertStatusContext* context);
quorvex::ZVErr isCurrentCertificateLeaf(X509_STORE_CTX* store, bool& leaf);
int passThroughVerifyCallback(int ok, X509_STORE_CTX* store);

#endif
