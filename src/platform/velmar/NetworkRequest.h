#ifndef QUORVEX_VELMAR_NETWORKREQUEST_H
#define QUORVEX_VELMAR_NETWORKREQUEST_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "AseUrl.h"
#include "DataBuffer.h"
#include "HttpHeaderMap.h"
#include "Noncopyable.h"
#include "Time.h"

namespace quorvex {
namespace application {
namespace velmar {

// The UI's network error codes, as the script debugger names them.
enum NetworkRequestError : int32_t {
    Pending = 0,
    HttpError = 1,
    NotSecureError = 2,
    FileAccessError = 3,
    DataUriError = 4,
    DnsError = 5,
    ConnectError = 6,
    TimeoutError = 7,
    SslHandshakeError = 8,
    SslCaCertError = 9,
    SslCaCertFileError = 10,
    CertStatusError = 11,
    SendError = 12,
    RecvError = 13,
    RegistrationError = 14,  // the service thread refused the transfer
    DecodingError = 15,      // a body that did not decode (or inflated too far)
    NetworkError = 16,
};

// The name of an error code ("" for 14 and 15 and unknown codes).
const char* networkRequestErrorName(int32_t code);

// Timings of one answer in milliseconds; invalid when no transfer measured them.
struct NetworkTimings {
    bool valid = false;
    uint32_t dnsTime = 0;
    uint32_t connectTime = 0;
    uint32_t transactionTime = 0;
};

// One request of the UI: URL, operation, headers, body and flags in; status,
// response headers, body, timings and an error code out. Always held by a
// shared pointer; the network manager keeps it alive while it is active.
class NetworkRequest : private base::Noncopyable, public std::enable_shared_from_this<NetworkRequest> {
public:
    enum Operation : int32_t { Get = 0, Post = 1, Head = 2 };
    enum Flags : uint32_t {
        Synchronous = 0x1,
        NoDiskCache = 0x2,
        Secure = 0x4,
        CompleteOnCaller = 0x8,
    };
    enum Source : int32_t { FromNetwork = 0, FromDisk = 1, FromRefresh = 2 };

    // Resolves the URL against the application's current location.
    NetworkRequest(const std::string& url, const base::DataBuffer& cacheKey, int32_t operation,
                   uint32_t flags);
    // Cancels a transfer that is still registered.
    virtual ~NetworkRequest();

    // The headers of an answer made here, with no server behind it.
    static const net::HttpHeaderList kNoHeaders;

    // One answer: moves to the UI thread (unless CompleteOnCaller), stores
    // it, applies cookies, follows redirects, offers it to the disk cache
    // and finishes the request.
    virtual void onResponse(int32_t networkError, int32_t httpStatus, const net::HttpHeaderList& headers,
                            const base::DataBuffer& body, int32_t errorCode, bool cacheable,
                            const NetworkTimings& timings);
    // One answer from the given source (Source). Off the UI thread the
    // source travels with the answer: a later answer of the same request
    // that completes on another thread first (the refresh of a disk answer)
    // cannot relabel one still waiting for the UI thread.
    void respond(int32_t answerSource, int32_t networkError, int32_t httpStatus,
                 const net::HttpHeaderList& headers, const base::DataBuffer& body, int32_t errorCode,
                 bool cacheable, const NetworkTimings& timings);
    // The cache flags for the request in its present state (CacheControl.h).
    virtual uint32_t cacheFlags() const;
    // The request is done; nothing in the base.
    virtual void finished(int32_t networkError, int32_t httpStatus);

    // From the cache-control evaluation: expiry (0 when none), priority and
    // refresh delay in seconds (-1 when none).
    base::Time cacheExpiry() const;
    long cachePriority() const;
    long refreshDelay() const;

    void clearResponse();
    void reset();

    // The transfer (NmHttpServiceRequest).
    void cancelServiceRequest();
    void abortServiceRequest();
    // Waits for the transfer (and those of its redirects): until it is
    // done, the calling script's time limit passes, or a quit.
    void waitForServiceRequest();
    // From any thread, for a quit: every synchronous wait in progress
    // returns now, its transfer cancelled.
    static void releaseSynchronousWaits();

    uint32_t flags;
    std::string requestedUrl;
    std::string url;
    int32_t operation;
    net::HttpHeaderMap headers;
    base::DataBuffer body;
    net::HttpHeaderList responseHeaders;
    base::DataBuffer responseBody;
    int32_t errorCode = 0;
    int32_t httpStatus = 0;
    int32_t redirectCount = 0;
    base::Time startTime;
    NetworkTimings timings;
    int32_t source = FromNetwork;
    base::DataBuffer cacheKey;
    net::AseUrl parsedUrl;
    // Written by the thread that registers or completes the transfer, read
    // by the owner's thread.
    std::atomic<uint32_t> serviceRequestId{0};
    std::atomic<bool> transferCompleted{false};
    // The origin ("scheme://authority") the chain started at; a redirect to
    // another origin drops the caller's credentials.
    std::string chainOrigin;
};

// The resolved URL text of a reference against a base.
std::string resolveUrl(const std::string& base, const std::string& reference);

// The value of a header: the last non-empty match of a name that begins with
// the wanted name (case-insensitive); several "Cookie" headers are joined.
std::string headerValue(const std::string& name, const net::HttpHeaderList& headers);

// "scheme://authority" of a URL, lower-cased; "" when it has none.
std::string urlOrigin(const std::string& url);

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
