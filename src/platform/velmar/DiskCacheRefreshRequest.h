#ifndef QUORVEX_VELMAR_DISKCACHEREFRESHREQUEST_H
#define QUORVEX_VELMAR_DISKCACHEREFRESHREQUEST_H

#include <memory>

#include "DiskCache.h"
#include "NetworkRequest.h"
#include "PlatformIntegration.h"

namespace quorvex {
namespace application {
namespace velmar {

// The conditional refetch of a disk-cache entry for a request it answered
// (or could not answer because the entry expired). A 304 answers the
// request again with the cached data and the merged headers.
class DiskCacheRefreshRequest : public NetworkRequest {
public:
    DiskCacheRefreshRequest(const std::string& url, int32_t operation, uint32_t flags,
                            const net::HttpHeaderMap& headers, const std::shared_ptr<NetworkRequest>& target,
                            const std::shared_ptr<DiskCache::Response>& cached);

    // On the thread that completes the transfer; never moves.
    void onResponse(int32_t networkError, int32_t httpStatus, const net::HttpHeaderList& headers,
                    const base::DataBuffer& body, int32_t errorCode, bool cacheable,
                    const NetworkTimings& timings) override;

    // The cached headers updated by those of a 304 (same name, exact case);
    // whether any header that describes the resource changed.
    static bool mergeHeaders(net::HttpHeaderList& cached, const net::HttpHeaderList& update);

    std::shared_ptr<NetworkRequest> targetRequest;
    std::shared_ptr<DiskCache::Response> cachedResponse;
};

// Starts a refresh request once, after its delay, on the UI loop.
class DiskCacheRefreshTimer : public PlatformIntegration::PlatformTimer {
public:
    DiskCacheRefreshTimer(int intervalMs, const std::shared_ptr<DiskCacheRefreshRequest>& request);
    void timerFired() override;

    std::shared_ptr<DiskCacheRefreshRequest> request;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
