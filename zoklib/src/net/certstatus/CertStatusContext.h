#ifndef QUORVEX_CERTSTATUS_CERTSTATUSCONTEXT_H
#define QUORVEX_CERTSTATUS_CERTSTATUSCONTEXT_H

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>

#include "CertCache.h"
#include "MicroTime.h"
#include "TraceArea.h"
#include "X509Cert.h"

struct CertStatusContext;

// Gives further CA certificates (PEM text) when OpenSSL rejected a chain.
typedef std::string (*CertStatusExtraCaProvider)(X509_STORE_CTX* store, CertStatusContext* context);

// Events that the checks raise on a certificate's report fields.
enum CertStatusEvent {
    EVENT_CRL_POINT_PARSING = 0,
    EVENT_CRL_ISSUER_KEY_USAGE = 1,
    EVENT_CRL_ISSUER_NO_SIGN = 2,
    EVENT_CRL_DOWNLOAD = 3,
    EVENT_CRL_VALIDATION = 4,
    EVENT_CRL_REVOKED = 5,
    EVENT_OCSP_POINT_PARSING = 6,
    EVENT_OCSP_DOWNLOAD = 7,
    EVENT_OCSP_VALIDATE = 8,
    EVENT_OCSP_RESPONDER_CHECK = 9,
    EVENT_OCSP_RESPONDER_RECURSIVE = 10,
    EVENT_OCSP_RESPONDER_CRL_REVOKED = 11,
    EVENT_OCSP_REVOKED = 12,
    EVENT_OCSP_RESPONSE_FAIL = 13,
    EVENT_FOUND_IN_VCC = 14,
    EVENT_SAVED_TO_VCC = 15,
    EVENT_FOUND_IN_CEC = 16,
    EVENT_SAVED_TO_CEC = 17,
    EVENT_PERSISTENT_FAILURE = 18
};

// Record kinds of sendRecord.
enum CertStatusRecordKind { RECORD_UNTRUSTED = 0, RECORD_INFO = 1, RECORD_ERROR = 2 };

// Outcome details left in status.
enum CertStatusOutcome {
    STATUS_NONE = 0,
    STATUS_UNTRUSTED_CHAIN = 1,
    STATUS_CHECK_FAILED = 2,
    STATUS_PERSISTENT_FAILURE = 3
};

// One verification's settings and outcome, built by the caller on its stack
// and handed through the chain walk to the CRL and OCSP checks.
struct CertStatusContext {
    std::shared_ptr<CertCache> validCache;  // "vcc": certificates found good
    std::shared_ptr<CertCache> errorCache;  // "cec": checks that did not complete
    // Non-zero: logs go to CRLOCSP and status records are sent; zero: logs go
    // to SSL and nothing is sent.
    int32_t reportEvents = 0;
    uint8_t checkRevocation = 0;
    CertStatusExtraCaProvider extraCaProvider = nullptr;
    // Limit of each download in seconds; below 1 means 60. The walk also
    // bounds all downloads of one handshake together by the same amount.
    int32_t timeoutSeconds = 60;
    int32_t status = STATUS_NONE;
    // No download of this handshake runs past it. The caller may set it
    // (the time its own exchange leaves); the walk brings it forward to
    // timeoutSeconds from its start when that comes first.
    quorvex::net::MicroTime deadline = quorvex::net::MicroTime::INFINITE;

    // Sends a "certstatusinfo"/"certstatuserror" record in CRLOCSP with the
    // fields as tags, when reportEvents is set.
    void sendRecord(const CertStatusFields& fields, int kind, const char* format = nullptr, ...) const
        __attribute__((format(printf, 4, 5)));
    // Adds the event's tags to fields (event 18: to a copy) and sends the
    // record the event calls for.
    void reportEvent(CertStatusFields& fields, int event) const;
    // The "[CERT STATUS]" log area of this context.
    const quorvex::base::TraceArea& logArea() const;
};

#endif
