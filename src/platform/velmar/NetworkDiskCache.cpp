#include "NetworkDiskCache.h"

#include "DiskCache.h"
#include "NetworkManagerDiskCacheRequest.h"
#include "NetworkRequest.h"

namespace quorvex {
namespace application {
namespace velmar {

bool NetworkDiskCache::exists() {
    return DiskCache::instance() != nullptr;
}

bool NetworkDiskCache::available() {
    std::shared_ptr<DiskCache> cache = DiskCache::instance();
    return cache && cache->capacity() != 0;
}

bool NetworkDiskCache::read(const std::shared_ptr<NetworkRequest>& request) {
    std::shared_ptr<DiskCache> cache = DiskCache::instance();
    if (!cache) return false;
    auto read = std::make_shared<NetworkManagerDiskCacheRequest>(request);
    if (!cache->read(read)) return false;
    if (request->flags & NetworkRequest::Synchronous) read->wait(0);
    return true;
}

void NetworkDiskCache::write(int32_t status, const std::shared_ptr<NetworkRequest>& request) {
    std::shared_ptr<DiskCache> cache = DiskCache::instance();
    if (!cache) return;
    DiskCache::WriteData data;
    data.cacheFlags = static_cast<int32_t>(request->cacheFlags());
    data.priority = static_cast<int32_t>(request->cachePriority());
    data.expiration = request->cacheExpiry().ms();
    data.key = request->cacheKey;
    data.url = request->url;
    data.headers = request->responseHeaders;
    data.body = request->responseBody;
    cache->write(status, data);
}

void NetworkDiskCache::remove(const base::DataBuffer& key) {
    if (std::shared_ptr<DiskCache> cache = DiskCache::instance()) cache->remove(key);
}

void NetworkDiskCache::recordMiss() {
    if (std::shared_ptr<DiskCache> cache = DiskCache::instance()) cache->recordAccess(DiskCache::Miss);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
