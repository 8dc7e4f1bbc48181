#include "ProxyRequest.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LocalUrls.h"
#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace http {

namespace {

// The value of a header line "Name: value\r\n" when its name is the given
// one (any case); null otherwise.
bool fieldValue(const char* line, size_t length, const char* name, std::string& value) {
    const size_t nameLength = std::strlen(name);
    if (length <= nameLength || line[nameLength] != ':' || strncasecmp(line, name, nameLength) != 0)
        return false;
    size_t from = nameLength + 1;
    size_t to = length;
    while (from < to && (line[from] == ' ' || line[from] == '\t')) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(line[to - 1]))) --to;
    value.assign(line + from, to - from);
    return true;
}

}  // namespace

ProxyRequest::ProxyRequest(net::ProxyConnection& client, const net::RequestHead& head, const std::string& url,
                           const UrlFilter& urlAllowed)
    : client(client), head(head), url(url), urlAllowed(urlAllowed) {}

bool ProxyRequest::write(const char* data, size_t length) {
    if (length == 0) return true;
    relayed = true;
    if (client.write(data, length)) return true;
    base::Log::warn(TRACE_MONGOOSE_PROXY, "Unable to write to socket. Aborting");
    pending.clear();
    aborted = true;
    return false;
}

bool ProxyRequest::flushPending() {
    if (pending.empty()) return true;
    const std::string text = std::move(pending);
    pending.clear();
    return write(text);
}

size_t ProxyRequest::headerCallback(char* line, size_t size, size_t count, void* request) {
    return static_cast<ProxyRequest*>(request)->header(line, size * count);
}

size_t ProxyRequest::writeCallback(char* data, size_t size, size_t count, void* request) {
    return static_cast<ProxyRequest*>(request)->body(data, size * count);
}

size_t ProxyRequest::header(const char* line, size_t length) {
    std::string value;
    if (headComplete) {
        // Trailer fields of a chunked body: they go out with its last chunk.
        const bool blank = length <= 2 && (line[0] == '\r' || line[0] == '\n');
        if (!blank && trailers.size() + length <= kMaxPending) trailers.append(line, length);
        return length;
    }
    if (length >= 5 && std::strncmp(line, "HTTP/", 5) == 0) {
        answering = true;
        // A new head: an interim one (100 Continue) before it is not relayed.
        pending.clear();
        chunked = false;
        contentType.clear();
        location.clear();
        lengthKnown = false;
        const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
        responseCode = space ? std::strtol(space + 1, nullptr, 10) : -1;
    } else if (length <= 2 && (line[0] == '\r' || line[0] == '\n')) {
        if (responseCode >= 100 && responseCode < 200) return length;
        // A body that ends only with the connection cannot share it.
        const bool bodyless = responseCode == 204 || responseCode == 304 || head.method == "HEAD";
        if (!chunked && !lengthKnown && !bodyless) keepAlive = false;
        headComplete = true;
        pending += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    } else if (fieldValue(line, length, "Connection", value) ||
               fieldValue(line, length, "Proxy-Connection", value)) {
        return length;
    } else if (fieldValue(line, length, "Transfer-Encoding", value)) {
        chunked = strncasecmp(value.c_str(), "chunked", 7) == 0 &&
                  (value.size() == 7 || std::isspace(static_cast<unsigned char>(value[7])));
    } else if (fieldValue(line, length, "Content-Length", value)) {
        lengthKnown = true;
    } else if (fieldValue(line, length, "Content-Type", value)) {
        contentType = value;
    } else if (fieldValue(line, length, "Location", value)) {
        location = value;
    }
    if (pending.size() + length > kMaxPending) return 0;
    pending.append(line, length);
    return length;
}

size_t ProxyRequest::body(const char* data, size_t length) {
    if (redirecting()) {
        if (pending.size() + length > kMaxPending) return 0;
        pending.append(data, length);
        return length;
    }
    if (!mimeTypeChecked) {
        // An answer without a type is put to the filter as one of no type:
        // refused over plain http, passed over https like any other.
        if (!urlAllowed(url, contentType.c_str(), UrlResponse)) {
            if (contentType.empty())
                base::Log::warn(TRACE_MONGOOSE_PROXY, "Can't get mimeType url from curl. Aborting");
            else
                base::Log::warn(TRACE_MONGOOSE_PROXY, "Disallowing because of mimeType %s from %s",
                                contentType.c_str(), url.c_str());
            aborted = true;
            refused = true;
            return 0;
        }
        mimeTypeChecked = true;
    }
    // Held head, chunk framing and bytes go into the queue whole, or wait
    // (the transfer pauses) until it has room.
    std::string bytes = pending;
    if (chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", length);
        bytes.append(size).append(data, length).append("\r\n", 2);
    } else {
        bytes.append(data, length);
    }
    switch (output->append(bytes)) {
        case ProxyOutput::Full:
            return CURL_WRITEFUNC_PAUSE;
        case ProxyOutput::Ended:
            aborted = true;
            return 0;
        case ProxyOutput::Taken:
            break;
    }
    pending.clear();
    relayed = true;
    return length;
}

}  // namespace http
}  // namespace application
}  // namespace quorvex
