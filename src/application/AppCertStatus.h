#ifndef QUORVEX_APPLICATION_APPCERTSTATUS_H
#define QUORVEX_APPLICATION_APPCERTSTATUS_H

#include <openssl/x509.h>

#include <cstdint>
#include <memory>

#include "MicroTime.h"

class CertCache;

namespace quorvex {

// The application's pair of certificate-status caches, shared by every TLS
// connection it makes itself and persisted in the secure store, and the
// settings the system services hand down. Any thread may call; the lock
// "AppCertStatus" (rank 3) is taken before a cache's own.

// The body of the application's TLS verify callbacks: creates the caches on
// first use, then runs the revocation check. status (optional) receives the
// check's outcome detail (0 none, 1 untrusted chain, 2 revoked or
// malformed, 3 failing for longer than the permissive window). No
// revocation download runs past the deadline (the caller's, when its
// exchange has a time of its own): one cut short fails softly, as for a
// responder that is down.
int appCertStatusVerify(int preverify, X509_STORE_CTX* store, int* status = nullptr,
                        const net::MicroTime& deadline = net::MicroTime::INFINITE);
// "certStatusEnable": the run-time switch of the revocation checks.
void appCertStatusSetEnabled(bool enabled);
// "certPermissiveWindow": the error cache's lifetime in seconds.
void appCertStatusSetMaxAgeShort(uint32_t seconds);
// "certVccFlushCache": the valid cache's lifetime in seconds.
void appCertStatusSetMaxAgeLong(uint32_t seconds);
// The system object's "clearErrorCache".
void appCertStatusClearShort();
// Final stores, then both caches are let go; the next check makes a new pair.
void appCertStatusShutdown();
// The configuration option and the switch together.
bool appCertStatusIsEnabled();
// The current caches (empty before the first check); for the owner's tests.
std::shared_ptr<CertCache> appCertStatusValidCache();
std::shared_ptr<CertCache> appCertStatusErrorCache();

}  // namespace quorvex

#endif
