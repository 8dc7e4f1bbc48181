#ifndef QUORVEX_VELMAR_NETWORKMANAGERDISKCACHEREQUEST_H
#define QUORVEX_VELMAR_NETWORKMANAGERDISKCACHEREQUEST_H

#include <cstdint>
#include <memory>

#include "DiskCache.h"

namespace quorvex {
namespace application {
namespace velmar {

class NetworkRequest;

// A network request's read of the disk cache: answers it from a fresh
// entry (and schedules the entry's refresh when the request asks for one),
// revalidates an expired entry, or sends the request to the network.
class NetworkManagerDiskCacheRequest : public DiskCache::Request {
public:
    explicit NetworkManagerDiskCacheRequest(const std::shared_ptr<NetworkRequest>& request);

    // The disk cache thread.
    void finish(const std::shared_ptr<DiskCache::Response>& response) override;

    // Conditional refetch of the entry: at once (delay -1, the entry
    // expired) or after the delay in seconds.
    static void revalidate(const std::shared_ptr<NetworkRequest>& request,
                           const std::shared_ptr<DiskCache::Response>& response, long delay);

    std::shared_ptr<NetworkRequest> request;
    uint64_t startTime;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
