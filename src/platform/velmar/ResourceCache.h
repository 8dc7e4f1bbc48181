#ifndef QUORVEX_VELMAR_RESOURCECACHE_H
#define QUORVEX_VELMAR_RESOURCECACHE_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "DiskCache.h"
#include "Mutex.h"
#include "ResourceResponse.h"

namespace quorvex {
namespace application {
namespace velmar {

// The one place the UI turns a ResourceRequest into a ResourceResponse: a
// memory cache of recent responses under a byte budget, one shared fetch
// per key, the network manager (and through it the disk cache) for the
// rest, and the completion that decides what the memory cache keeps.
class ResourceCache {
public:
    enum LoadFlags : uint32_t { Synchronous = 0x1, BypassMemory = 0x2, CompleteOnNetworkThread = 0x8 };
    // A failed image without an expiry is kept this long, so that the same
    // broken picture is not fetched again at once.
    static constexpr uint64_t kFailedImageRetentionMs = 30000;

    struct CacheEntry {
        std::shared_ptr<ResourceResponse> response;
        base::DataBuffer key;
    };

    // Created on the first call, once even when threads race.
    static ResourceCache* instance();
    static void destroy();

    void load(const std::shared_ptr<ResourceRequest>& request, uint32_t flags);
    std::shared_ptr<ResourceResponse> findByUrl(const std::string& url);
    void touch(const base::DataBuffer& key);
    void purge();
    void setCapacity(int64_t bytes);
    int64_t capacity();
    // The sum of cost over all entries.
    int64_t size();
    size_t count();
    void clear();
    std::vector<std::shared_ptr<ResourceResponse>> list(const DiskCache::ListFilter& filter);
    void dump(const DiskCache::DumpOptions& options);
    std::string bootUrl() const { return m_bootUrl; }

    // Counters, never reset.
    int32_t hits();
    int32_t misses();
    int32_t expired();

    // The fetch's completion (the network manager runs it).
    void complete(const std::shared_ptr<ResourceResponse::Request>& fetch, int32_t errorCode, int32_t status);

    // Whether a request may use the memory cache ("no-cache" and
    // "no-memory-cache" in its X-Velmar-Cache-Control say no).
    static bool memoryCacheable(const net::HttpHeaderMap& headers);

private:
    ResourceCache();
    using EntryList = std::list<CacheEntry>;

    void removeLocked(std::map<base::DataBuffer, EntryList::iterator>::iterator found);
    void purgeLocked();
    void postCount(const char* counter, int64_t amount);

    int64_t m_capacity;
    const std::string m_bootUrl;
    base::Mutex m_mutex;
    // Head: least recently used.
    EntryList m_entries;
    std::map<base::DataBuffer, EntryList::iterator> m_index;
    int32_t m_hits = 0;
    int32_t m_misses = 0;
    int32_t m_expired = 0;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
