#include "DiskCacheThread.h"

#include <algorithm>
#include <cstdio>

#include "Instrumentation.h"
#include "Time.h"
#include "Variant.h"
#include "ZVErrorCode.h"

extern quorvex::base::ThreadConfig THREAD_VELMAR_DISK_CACHE;

namespace quorvex {
namespace application {
namespace velmar {

using base::ScopedMutex;

namespace {

std::string readIntervalName(const DiskCache::Request* request) {
    char name[96];
    std::snprintf(name, sizeof name, "%s/%p", "velmar.dcache.read",
                  static_cast<void*>(const_cast<DiskCache::Request*>(request)));
    return name;
}

}  // namespace

DiskCacheThread::DiskCacheThread() : base::Thread(&THREAD_VELMAR_DISK_CACHE, "VELMAR_DISK_CACHE") {}

DiskCacheThread::~DiskCacheThread() {
    std::deque<std::shared_ptr<DiskCache::Request>> reads;
    {
        ScopedMutex lock(DiskCache::mutex());
        reads.swap(m_reads);
        m_writes.clear();
    }
    for (const auto& request : reads) request->settle(DiskCache::Request::NotServed);
}

bool DiskCacheThread::setFlag(uint32_t flag) {
    ScopedMutex lock(DiskCache::mutex());
    const std::shared_ptr<DiskCache> cache = DiskCache::instance();
    if (!cache) return false;
    if (m_flags & flag) return false;
    if ((flag & (CatalogDirty | CatalogNow)) && cache->m_maxWrites != -1 &&
        cache->m_writeCount >= cache->m_maxWrites)
        return false;
    m_flags |= flag;
    DiskCache::condition().broadcast();
    return true;
}

void DiskCacheThread::stop() {
    ScopedMutex lock(DiskCache::mutex());
    m_flags |= Stop;
    DiskCache::condition().broadcast();
}

void DiskCacheThread::clearFlags() {
    ScopedMutex lock(DiskCache::mutex());
    m_flags &= Stop;
    DiskCache::condition().broadcast();
}

void DiskCacheThread::enqueue(const std::shared_ptr<DiskCache::Request>& request) {
    ScopedMutex lock(DiskCache::mutex());
    m_reads.push_back(request);
    DiskCache::condition().broadcast();
}

int64_t DiskCacheThread::waitLimit(uint32_t flags, int32_t catalogTimer, bool catalogWritten, uint64_t now,
                                   uint64_t start) {
    // Without a change, or with the timer off, only a request or a flag wakes the thread.
    if (!(flags & CatalogDirty) || catalogTimer <= 0) return -1;
    int64_t limit = int64_t(catalogTimer) * 1000;
    if (!catalogWritten) {
        const uint64_t mark = start + DiskCache::kFirstCatalogWriteMs;
        if (now >= mark) return 0;
        limit = std::min<int64_t>(limit, int64_t(mark - now));
    }
    return limit;
}

void DiskCacheThread::Run() {
    const std::shared_ptr<DiskCache> cache = DiskCache::instance();
    if (!cache) return;
    cache->removeFilesNotInCatalog();
    const uint64_t start = base::Time::monoMS();
    bool catalogWritten = false;
    base::Mutex& mutex = DiskCache::mutex();
    for (;;) {
        mutex.lock();
        bool timedOut = false;
        while (!(m_flags & (Stop | CatalogNow)) && m_writes.empty() && m_reads.empty()) {
            const int64_t limit =
                waitLimit(m_flags, cache->m_catalogTimer, catalogWritten, base::Time::monoMS(), start);
            if (limit == 0) {
                timedOut = true;
                break;
            }
            const ZVErr result =
                DiskCache::condition().wait(&mutex, base::Time(limit < 0 ? 0 : uint64_t(limit)));
            if (result.code() == ZVErr_TimedOut && (m_flags & CatalogDirty)) {
                timedOut = true;
                break;
            }
        }
        if (m_flags & Stop) {
            std::deque<std::shared_ptr<DiskCache::Request>> reads;
            reads.swap(m_reads);
            mutex.unlock();
            for (const auto& request : reads) request->settle(DiskCache::Request::NotServed);
            return;
        }
        const bool idle = m_writes.empty() && m_reads.empty();
        if ((m_flags & CatalogNow) || ((m_flags & CatalogDirty) && idle && timedOut)) {
            m_flags &= ~uint32_t(CatalogDirty | CatalogNow);
            ++cache->m_writeCount;
            catalogWritten = true;
            mutex.unlock();
            cache->writeCatalog();
            continue;
        }
        if (!m_reads.empty()) {
            std::shared_ptr<DiskCache::Request> request = m_reads.front();
            m_reads.pop_front();
            const size_t remaining = m_reads.size();
            mutex.unlock();
            serveRead(*cache, request, remaining);
            continue;
        }
        if (!m_writes.empty()) {
            std::unique_ptr<DiskCache::PendingWrite> write = std::move(m_writes.front());
            m_writes.pop_front();
            mutex.unlock();
            cache->writeEntry(*write);
            continue;
        }
        mutex.unlock();
    }
}

void DiskCacheThread::serveRead(DiskCache& cache, const std::shared_ptr<DiskCache::Request>& request,
                                size_t remaining) {
    {
        ScopedMutex lock(request->mutex);
        if (request->cancelled) {
            request->stateValue = DiskCache::Request::NotServed;
            request->condition.broadcast();
            return;
        }
    }
    const std::string name = readIntervalName(request.get());
    zoklog::Instrumentation::intervalMark(name, "wait");
    std::shared_ptr<DiskCache::Response> response;
    DiskCache::Entry copy;
    bool found = false;
    {
        ScopedMutex lock(DiskCache::mutex());
        if (const DiskCache::Entry* entry = cache.find(request->key, request->mode)) {
            copy = *entry;
            found = true;
        }
    }
    if (found) {
        response = cache.readEntry(copy.fileNumber, copy.currentPriority, copy.fileSize, copy.key,
                                   copy.expiration, copy.insecure);
        if (!response) cache.dropEntry(request->key);
    }
    base::Variant value;
    value["size"] = response ? base::Variant(static_cast<long long>(response->data.size())) : base::Variant();
    value["pending"] = base::Variant(static_cast<long long>(remaining));
    zoklog::Instrumentation::intervalEnd(name, value);
    request->finish(response);
    request->settle(DiskCache::Request::Served);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
