#ifndef QUORVEX_VELMAR_DISKCACHETHREAD_H
#define QUORVEX_VELMAR_DISKCACHETHREAD_H

#include <cstdint>
#include <deque>
#include <list>
#include <memory>

#include "DiskCache.h"
#include "Thread.h"

namespace quorvex {
namespace application {
namespace velmar {

// The disk cache's one low-priority thread ("VELMAR_DISK_CACHE"): serves
// queued reads first, then queued writes, and writes the catalog when asked
// at once or when a change has been left alone for the catalog timer.
// Flags and queues are guarded by the cache mutex (DiskCache::mutex); the
// thread never holds it during file work or while finishing a request.
class DiskCacheThread : public base::Thread {
public:
    enum Flag : uint32_t { Stop = 1, CatalogDirty = 2, CatalogNow = 4 };

    DiskCacheThread();
    // Queued reads end NotServed; queued writes are dropped.
    ~DiskCacheThread() override;

    void Run() override;

    // Under the cache mutex: sets a flag and wakes the thread; false without
    // a current cache, when already set, or (dirty/now) with the write
    // budget spent.
    bool setFlag(uint32_t flag);
    void stop();
    // Every flag but Stop cleared; wakes the thread.
    void clearFlags();
    void enqueue(const std::shared_ptr<DiskCache::Request>& request);

    // The caller holds the cache mutex.
    uint32_t flags() const { return m_flags; }
    size_t readCount() const { return m_reads.size(); }
    size_t writeQueueCount() const { return m_writes.size(); }

    // How long the loop may wait, given the flags: -1 without limit, 0 to
    // write the catalog now, else milliseconds. now and start are monotonic ms.
    static int64_t waitLimit(uint32_t flags, int32_t catalogTimer, bool catalogWritten, uint64_t now,
                             uint64_t start);

private:
    friend class DiskCache;

    void serveRead(DiskCache& cache, const std::shared_ptr<DiskCache::Request>& request, size_t remaining);

    uint32_t m_flags = 0;
    std::list<std::unique_ptr<DiskCache::PendingWrite>> m_writes;
    std::deque<std::shared_ptr<DiskCache::Request>> m_reads;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
