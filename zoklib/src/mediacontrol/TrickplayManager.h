#ifndef QUORVEX_MEDIACONTROL_TRICKPLAYMANAGER_H
#define QUORVEX_MEDIACONTROL_TRICKPLAYMANAGER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AseUrl.h"
#include "BifCache.h"
#include "BifHeader.h"
#include "HttpHeaderMap.h"
#include "Mutex.h"
#include "Semaphore.h"
#include "TrickplayRequest.h"

namespace quorvex {
namespace net {
class HttpServiceThread;
}
namespace mediacontrol {

// The working part of the trick-play manager, shared with the requests it
// issues (they hold it weakly and reach it when they complete).
class TrickplayManagerImpl : public std::enable_shared_from_this<TrickplayManagerImpl> {
public:
    static const uint64_t NO_TIME = ~0ull;
    static const uint32_t REQUEST_TIMEOUT_MS = 30000;

    // A request handed to the service thread and not completed yet, kept
    // under the manager's own issue number.
    struct PendingRequest {
        net::HttpHeaderMap headers;
        net::AseUrl url;
        uint64_t time = NO_TIME;
        // The service thread's id; 0 while it is being registered.
        uint32_t requestId = 0;
    };

    // What an open file's readers use, replaced as a whole so that a reader
    // on another thread keeps a consistent copy while the file is closed.
    struct OpenFile {
        net::AseUrl url;
        uint32_t count = 0;
        uint32_t interval = 0;
        BifIndex index;
    };

    TrickplayManagerImpl();
    ~TrickplayManagerImpl();

    bool open(const std::string& url);
    void close();
    bool isOpen() const;
    void updatePts(uint64_t time);
    void resetPrefetch();
    void getImage(const std::shared_ptr<ITrickplayRequest>& requester);

    // Registers the request with the service thread; the service thread's
    // id, or 0 after answering the request with status 400 on this thread.
    uint32_t addRequest(const std::shared_ptr<TrickplayRequest>& request, uint64_t time = NO_TIME);
    // Drops the record of the request's current issue. False when there was
    // none: the request was cancelled or given up, and must stay silent.
    bool removePendingRequest(TrickplayRequest& request);
    void notifyLoaded();
    void waitLoaded();
    // Publishes a filled cache.
    void addCache(const std::shared_ptr<BifCache>& cache);

    // Queries; the times are presentation times in ms.
    bool hasImage(uint64_t time);
    bool copyImage(uint64_t time, base::DataBuffer& out);
    bool isInRange(uint64_t time);
    // First and inclusive last byte of the image serving the time.
    std::pair<int64_t, int64_t> imageRange(uint64_t time);
    // The run of prefetchCount positions holding the image of the time:
    // first and last position, first and inclusive last byte.
    void chunkRange(uint64_t time, uint32_t& first, uint32_t& last, int64_t& start, int64_t& end);
    uint32_t findPendingRequest(const net::HttpHeaderMap& headers);
    uint32_t findPendingRequestByTime(uint64_t time);
    void cancelPendingRequest(uint32_t id);
    net::AseUrl bifUrl();
    uint32_t frameInterval();
    uint32_t prefetchCount() const { return m_prefetchCount; }
    size_t pendingCount();
    std::vector<std::shared_ptr<BifCache>> caches();
    // The open file, or none.
    std::shared_ptr<const OpenFile> file();

private:
    bool loadHeaderAndIndex();
    // Issues a header or index request and waits for its answer, giving up
    // (and cancelling it) after REQUEST_TIMEOUT_MS.
    void loadOne(const std::shared_ptr<TrickplayRequest>& request);
    void prefetchAt(const OpenFile& file, uint64_t time);
    void prefetch(const OpenFile& file, uint64_t time);
    static bool inRange(const OpenFile& file, uint64_t time);
    // Position of the image serving the time: the first entry whose frame
    // is not below time / interval (the last image at most).
    static uint32_t imagePosition(const OpenFile& file, uint64_t time);
    void chunkRange(const OpenFile& file, uint64_t time, uint32_t& first, uint32_t& last, int64_t& start,
                    int64_t& end) const;
    // Gives up on a header or index request: true when it was cancelled
    // before completing, false when its completion is already under way.
    bool abandon(TrickplayRequest& request);
    void makeRoom(uint64_t time, uint64_t needed);
    void cancelAllRequests();
    void cancelStaleRequests(uint64_t time);
    // Cancels with the service thread, outside the mutex (its lock ranks
    // above the manager's).
    void cancelWithThread(const std::vector<std::pair<uint32_t, net::AseUrl>>& cancels);
    std::shared_ptr<net::HttpServiceThread> thread();
    void stopThread();
    uint64_t timeOf(size_t position) const;
    static std::string getHeader(const net::HttpHeaderMap& headers, const std::string& name);
    static net::HttpHeaderMap rangeHeaders(int64_t start, int64_t end);

    base::Semaphore m_loaded{0};
    mutable base::Mutex m_mutex{MutexRank_TrickplayManager, "TrickplayManager"};
    // Guarded by the mutex; the objects are used outside it.
    std::shared_ptr<const OpenFile> m_file;
    std::shared_ptr<net::HttpServiceThread> m_serviceThread;
    // Written only by open, while nothing reads it from another thread.
    net::AseUrl m_bifUrl;
    const uint32_t m_prefetchCount = 20;
    std::shared_ptr<BifHeader> m_header;
    std::shared_ptr<bool> m_headerLoaded;
    std::shared_ptr<BifIndex> m_index;
    std::shared_ptr<bool> m_indexLoaded;
    std::shared_ptr<int64_t> m_fileSize;
    std::vector<std::shared_ptr<BifCache>> m_caches;
    const uint32_t m_maxCaches = 3;
    const uint32_t m_maxCacheBytes = 1048576;
    uint64_t m_nextPrefetchTime = 0;
    std::map<uint32_t, PendingRequest> m_pendingRequests;
    uint32_t m_nextIssue = 1;
};

// Trick-play thumbnails of one BIF file at a time: loads the header and
// index when opened, prefetches runs of images around the playback position
// into memory caches and answers image requests by presentation time. All
// traffic runs on an HTTP service thread "MC_TRICKPLAY_MANAGER" that exists
// while a file is open.
class TrickplayManager {
public:
    typedef TrickplayManagerImpl Impl;

    TrickplayManager();
    virtual ~TrickplayManager();

    // Blocks while the header and index load (up to 30 s per request).
    bool open(const std::string& url);
    // Media control passes the URLs of the selected track: the first is used.
    bool open(const std::vector<std::string>& urls);
    void close();
    bool isOpen() const;
    void updatePts(uint64_t time);
    void resetPrefetch();
    void getImage(const std::shared_ptr<ITrickplayRequest>& requester);
    uint32_t addRequest(const std::shared_ptr<TrickplayRequest>& request);
    bool removePendingRequest(TrickplayRequest& request);
    void notifyLoaded();
    void waitLoaded();

    // The working part, for the requests and for inspection.
    const std::shared_ptr<Impl>& impl() const { return m_impl; }

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
