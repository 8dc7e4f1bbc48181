#ifndef QUORVEX_VELMAR_CACHECONTROL_H
#define QUORVEX_VELMAR_CACHECONTROL_H

#include <cstdint>
#include <map>
#include <string>

#include "DataBuffer.h"
#include "HttpHeaderMap.h"
#include "Time.h"

namespace quorvex {
namespace application {
namespace velmar {

class NetworkRequest;

// The request header through which scripts steer caching.
extern const char* const kCacheControlHeader;  // "X-Velmar-Cache-Control"

// The result of NetworkRequest::cacheFlags.
enum CacheFlags : uint32_t {
    CacheFresh = 0x1,         // "fresh": skip the disk lookup
    CacheOnlyIfCached = 0x2,  // "only-if-cached": answer only from disk
    CacheMemory = 0x4,        // the answer may be kept in memory
    CacheDisk = 0x8,          // disk cache allowed for request and answer
    CacheNoDisk = 0x10,       // the request asked for no disk cache at all
};

// The directives of one evaluation, the first occurrence of a name winning.
typedef std::map<std::string, std::string> CacheDirectives;

// Adds one directive ("name" or "name=value"); a server may not give "key".
void parseDirective(const std::string& text, CacheDirectives& table, bool fromServer);

// The evaluation of the request's "X-Velmar-Cache-Control" header (with the
// response's "Cache-Control" where "server" asks for it, or when the
// request has none) and the response's "Expires".
struct CacheControl {
    uint32_t flags = 0;
    base::Time expiry;  // 0: none
    long priority = 0;
    long refresh = -1;  // seconds; -1: no refresh
    CacheDirectives directives;
};
CacheControl evaluateCacheControl(const net::HttpHeaderMap& requestHeaders,
                                  const net::HttpHeaderList& responseHeaders);
CacheControl evaluateCacheControl(const NetworkRequest& request);

// The explicit "key=" of a cache-control header value, "" when it has none.
std::string explicitCacheKey(const std::string& headerValue);

// The cache key: the explicit key, else SHA-256 over the length-prefixed
// operation, URL, headers (except the conditional ones and the cache-control
// header), user agent, language, location and body.
base::DataBuffer computeCacheKey(const std::string& url, const net::HttpHeaderMap& headers, int32_t operation,
                                 const base::DataBuffer& body, const std::string& userAgent,
                                 const std::string& acceptLanguage, const std::string& location);

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
