#ifndef QUORVEX_CONFIG_ZOKLOGCACHE_H
#define QUORVEX_CONFIG_ZOKLOGCACHE_H

#include <cstdint>
#include <memory>
#include <string>

#include "DiskStore.h"
#include "Mutex.h"
#include "StoreOwner.h"

namespace quorvex {
namespace util {

// A persistent first-in-first-out queue of log blobs whose upload failed,
// kept in the disk-store context "log-cache" (signed and encrypted, budget
// "log-cache-capacity") under decimal sequence numbers, so that they are
// sent after a restart. Disabled, doing nothing, while the capacity is 0 or
// the context cannot be reserved. Any thread may call.
class ZokLogCache {
public:
    explicit ZokLogCache(config::StoreOwner& owner);
    ~ZokLogCache();
    ZokLogCache(const ZokLogCache&) = delete;
    ZokLogCache& operator=(const ZokLogCache&) = delete;

    // Stores the blob as the newest entry; a blob that does not fit, or
    // finds the cache disabled, is dropped. Whether it was stored.
    bool push(const std::string& blob);
    // The oldest blob that can be read; entries that cannot be read are
    // skipped on the way. Empty when there is none.
    std::string front();
    // Deletes the oldest blob.
    void pop();
    bool isEmpty();

private:
    // Past the oldest entry, emptying the queue after the last.
    void advance();

    base::Mutex m_lock{MutexRank_ZokLogCache, "ZokLogCache"};
    std::shared_ptr<config::DiskStore> m_store;
    uint8_t m_context = config::DiskStore::NoContext;
    uint32_t m_head = 0;  // 0: empty
    uint32_t m_tail = 0;
};

}  // namespace util
}  // namespace quorvex

#endif
