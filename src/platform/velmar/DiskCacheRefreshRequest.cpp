#include "DiskCacheRefreshRequest.h"

#include <strings.h>

#include <algorithm>
#include <map>

#include "NetworkDiskCache.h"
#include "NetworkHost.h"
#include "NetworkManager.h"

namespace quorvex {
namespace application {
namespace velmar {

DiskCacheRefreshRequest::DiskCacheRefreshRequest(const std::string& requestUrl, int32_t requestOperation,
                                                 uint32_t requestFlags,
                                                 const net::HttpHeaderMap& requestHeaders,
                                                 const std::shared_ptr<NetworkRequest>& target,
                                                 const std::shared_ptr<DiskCache::Response>& cached)
    : NetworkRequest(requestUrl, base::DataBuffer(), requestOperation, requestFlags),
      targetRequest(target),
      cachedResponse(cached) {
    headers = requestHeaders;
}

namespace {

// Entity tags compared weakly: a server that weakened the tag of a
// compressed 200 sends the strong one with its 304 for the same resource.
bool sameValue(const std::string& name, const std::string& cached, const std::string& update) {
    if (cached == update) return true;
    if (strcasecmp(name.c_str(), "ETag") != 0) return false;
    const auto strip = [](const std::string& tag) {
        return tag.compare(0, 2, "W/") == 0 ? tag.substr(2) : tag;
    };
    return strip(cached) == strip(update);
}

}  // namespace

bool DiskCacheRefreshRequest::mergeHeaders(net::HttpHeaderList& cached, const net::HttpHeaderList& update) {
    bool changed = false;
    // Repeated fields ("Set-Cookie") pair up in order: the n-th of a name in
    // the update with the n-th of that name in the cache.
    std::map<std::string, size_t> seen;
    for (const auto& header : update) {
        size_t wanted = seen[header.first]++;
        auto found = std::find_if(cached.begin(), cached.end(), [&](const auto& entry) {
            return entry.first == header.first && wanted-- == 0;
        });
        // The date of the 304 itself says nothing new about the resource;
        // counting it would rewrite the entry on every revalidation.
        const bool describesResource = strcasecmp(header.first.c_str(), "Date") != 0;
        if (found == cached.end()) {
            cached.push_back(header);
            changed = changed || describesResource;
        } else if (!sameValue(header.first, found->second, header.second)) {
            found->second = header.second;
            changed = changed || describesResource;
        }
    }
    return changed;
}

void DiskCacheRefreshRequest::onResponse(int32_t networkError, int32_t status,
                                         const net::HttpHeaderList& answerHeaders,
                                         const base::DataBuffer& answerBody, int32_t code, bool cacheable,
                                         const NetworkTimings& answerTimings) {
    std::shared_ptr<NetworkRequest> self = shared_from_this();
    if (std::shared_ptr<NetworkManager> manager = NetworkManager::instance()) manager->remove(self);
    if (status >= 400) NetworkDiskCache::remove(targetRequest->cacheKey);
    // The target's source is left alone here: its disk answer may still be
    // on the way to the UI thread.
    if (status != 304) {
        targetRequest->respond(source == FromRefresh ? FromRefresh : FromNetwork, networkError, status,
                               answerHeaders, answerBody, code, cacheable, answerTimings);
        return;
    }
    net::HttpHeaderList merged = cachedResponse->headers;
    const bool changed = mergeHeaders(merged, answerHeaders);
    targetRequest->respond(source, networkError, cachedResponse->status, merged, cachedResponse->data, code,
                           changed, answerTimings);
}

DiskCacheRefreshTimer::DiskCacheRefreshTimer(int intervalMs,
                                             const std::shared_ptr<DiskCacheRefreshRequest>& refresh)
    : PlatformTimer(intervalMs), request(refresh) {}

void DiskCacheRefreshTimer::timerFired() {
    if (std::shared_ptr<NetworkManager> manager = NetworkManager::instance()) manager->start(request);
    NetworkHost::get()->stopTimer(shared_from_this());
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
