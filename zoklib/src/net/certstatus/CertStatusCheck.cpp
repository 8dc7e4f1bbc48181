#include "CertStatus.h"

// Kept alone in its file so that a test binary can put a check of its own in
// its place.
int verifyCertificateStatus(int preverify, X509_STORE_CTX*, CertStatusCheckParams* params) {
    if (params) params->status = preverify ? 0 : 1;
    return preverify;
}
