#ifndef QUORVEX_CERTSTATUS_REVOCATIONFETCH_H
#define QUORVEX_CERTSTATUS_REVOCATIONFETCH_H

#include <openssl/ocsp.h>

#include <string>

#include "MicroTime.h"
#include "ZVErr.h"

// Blocking downloads of revocation data over plain HTTP, each on a private
// asynchronous client of the runtime (IAsyncHttpClient::create: none, and so no
// download, before the network stack installed its factory), polled every 100
// ms. Both follow at most MAX_REDIRECTS absolute http redirects, refuse https,
// stop at their time-out (below 1: 60 s) or at the caller's deadline, whichever
// comes first, and at the stop flag of their kind. A responder is taken for one
// that does not answer when a step of the fetch has not moved on in time: its
// name or its connect in 1.5 s (a SYN sent again at the kernel's first time-out
// is heard), its answer in half a second and twice the round trip its connect
// took (a live responder across a slow link is heard), or in 2 s and that round
// trip while other fetches wait on it too (a loaded one is heard); a step waits
// on while the responder begins other fetches' answers, each within those 2 s
// of the one before, to requests sent before the step's or within those 2 s
// after it (one that answers a request at a time is heard; one that keeps
// answering later requests has skipped it). The fetch fails then, and that
// responder is not asked again for a minute (or until certStatusStart), so that
// it costs a handshake about as little as one that is down. A connect that a
// busy responder reset, or a connection that one answering other fetches reset
// before its answer began, is made again, up to three times within the fetch's
// time.

// CRL bodies above this size are refused.
constexpr size_t MAX_CRL_BODY = 10 * 1024 * 1024;
// OCSP answers above this size are refused.
constexpr size_t MAX_OCSP_BODY = 64 * 1024;
constexpr int MAX_REDIRECTS = 5;

// GET; ZVErr_OK with the body of a complete 2xx answer, else ZVErr_SSLCrlOcsp
// (body then holds what arrived of the last answer).
quorvex::ZVErr getCrlOverHttp(const std::string& url, std::string& body, int timeoutSeconds,
                              const quorvex::net::MicroTime& deadline = quorvex::net::MicroTime::INFINITE);

// HTTP/1.0 POST of the DER request as "application/ocsp-request"; the parsed
// answer of a 2xx reply (the caller frees it), else null. url ends as the
// URL last requested.
OCSP_RESPONSE* postOcspRequest(std::string& url, int timeoutSeconds, OCSP_REQUEST* request,
                               const quorvex::net::MicroTime& deadline = quorvex::net::MicroTime::INFINITE);

// The stop flags, each under its own mutex ("X509CRL_SHUTDOWN_MUTEX",
// "X509OCSP_SHUTDOWN_MUTEX"); a running fetch notices within one poll.
void resumeCrlFetching();
void stopCrlFetching();
void resumeOcspFetching();
void stopOcspFetching();
// Resumes both fetchers and forgets the responders that did not answer.
void certStatusStart();
void certStatusStop();
// Whether both fetchers have been told to stop.
bool certStatusStopped();

#endif
