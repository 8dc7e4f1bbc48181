#ifndef QUORVEX_APPLICATION_PROXYREQUEST_H
#define QUORVEX_APPLICATION_PROXYREQUEST_H

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "ProxyConnection.h"
#include "ProxyOutput.h"
#include "RequestHead.h"

namespace quorvex {
namespace application {
namespace http {

// One proxied request while it is forwarded: the client it came from and
// what the upstream response has brought so far. The worker that serves the
// client sets it up; curl's callbacks fill it on the proxy's transfer thread
// while that worker relays what they queue. The status line and headers are
// held until the first body bytes (and a redirect's body until its target
// is checked), so a failure up to then can still be answered with a real
// error status.
class ProxyRequest {
public:
    // A redirect's body is held whole; beyond this the transfer ends.
    static constexpr size_t kMaxPending = 1 << 20;

    // The URL filter: url, the extra text and the kind of check (UrlCheck).
    typedef std::function<bool(const std::string&, const char*, int)> UrlFilter;

    ProxyRequest(net::ProxyConnection& client, const net::RequestHead& head, const std::string& url,
                 const UrlFilter& urlAllowed);

    net::ProxyConnection& client;
    const net::RequestHead& head;
    // The URL forwarded to: curl follows no redirect, so it is also the
    // transfer's effective URL.
    const std::string url;
    const UrlFilter& urlAllowed;

    bool aborted = false;
    bool chunked = false;
    bool keepAlive = false;
    bool mimeTypeChecked = false;
    // Any byte of the response went to the client (or into its queue).
    bool relayed = false;
    // A status line of the answer has come (set on the transfer thread).
    std::atomic<bool> answering{false};
    // The URL filter refused the response's content type.
    bool refused = false;
    // The status of the last response head; -1 until one arrived. Failures
    // set 502, 504 or 403, the local route 0.
    long responseCode = -1;
    // From the last response head.
    std::string contentType;
    std::string location;
    std::string pending;
    // Trailer fields after a chunked body.
    std::string trailers;
    // Where the transfer thread queues the body for the client, never
    // writing to it itself; set while the transfer runs.
    ProxyOutput* output = nullptr;

    // Writes to the client (not on the transfer thread); on failure pending
    // is dropped and aborted set.
    bool write(const char* data, size_t length);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    bool flushPending();

    // curl's header and write functions with this object as their data.
    static size_t headerCallback(char* line, size_t size, size_t count, void* request);
    static size_t writeCallback(char* data, size_t size, size_t count, void* request);

private:
    bool redirecting() const { return responseCode >= 300 && responseCode <= 399 && responseCode != 304; }
    size_t header(const char* line, size_t length);
    size_t body(const char* data, size_t length);

    bool lengthKnown = false;
    bool headComplete = false;
};

}  // namespace http
}  // namespace application
}  // namespace quorvex

#endif
