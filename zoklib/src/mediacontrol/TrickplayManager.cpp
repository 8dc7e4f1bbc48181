#include "TrickplayManager.h"

#include <algorithm>

#include "ByteRange.h"
#include "HttpServiceThread.h"
#include "IpConnectivityManager.h"
#include "MicroTime.h"
#include "Thread.h"

namespace quorvex {
namespace mediacontrol {
namespace {

const uint64_t kRequestTimeoutUs = 30000000;
// Single-image requests further than this from the newest one are dropped.
const uint64_t kStaleWindowMs = 99999;

// The service thread sends a request to the URL of the object it is given.
// A redirected request goes out again under its new URL through this
// forwarder, so that its own object (count, shared results) carries on.
class RedirectedIssue : public net::HttpServiceRequest {
public:
    explicit RedirectedIssue(const std::shared_ptr<TrickplayRequest>& request)
        : net::HttpServiceRequest(request->getMethod(), request->currentUrl(), request->getHeaders(),
                                  request->getBody()),
          m_request(request) {}
    void setResponseHeaders(const net::HttpHeaderList& headers) override {
        m_request->setResponseHeaders(headers);
    }
    void setResponseBody(const base::DataBuffer& body) override { m_request->setResponseBody(body); }
    void complete(int32_t result, int32_t httpStatus, const net::RequestTiming& timing) override {
        m_request->complete(result, httpStatus, timing);
    }

private:
    std::shared_ptr<TrickplayRequest> m_request;
};

}  // namespace

TrickplayManagerImpl::TrickplayManagerImpl()
    : m_header(std::make_shared<BifHeader>()),
      m_headerLoaded(std::make_shared<bool>(false)),
      m_index(std::make_shared<BifIndex>()),
      m_indexLoaded(std::make_shared<bool>(false)),
      m_fileSize(std::make_shared<int64_t>(-1)) {}

TrickplayManagerImpl::~TrickplayManagerImpl() {
    close();
}

std::shared_ptr<const TrickplayManagerImpl::OpenFile> TrickplayManagerImpl::file() {
    base::ScopedMutex lock(m_mutex);
    return m_file;
}

std::shared_ptr<net::HttpServiceThread> TrickplayManagerImpl::thread() {
    base::ScopedMutex lock(m_mutex);
    return m_serviceThread;
}

bool TrickplayManagerImpl::isOpen() const {
    base::ScopedMutex lock(m_mutex);
    return m_file != nullptr;
}

net::AseUrl TrickplayManagerImpl::bifUrl() {
    std::shared_ptr<const OpenFile> open = file();
    return open ? open->url : net::AseUrl();
}

uint32_t TrickplayManagerImpl::frameInterval() {
    std::shared_ptr<const OpenFile> open = file();
    return open ? open->interval : 0;
}

net::HttpHeaderMap TrickplayManagerImpl::rangeHeaders(int64_t start, int64_t end) {
    ase::ByteRange range;
    range.first = start;
    range.last = end;
    const std::pair<std::string, std::string> header = ase::makeRangeHeader(range);
    net::HttpHeaderMap headers;
    headers[header.first] = header.second;
    return headers;
}

std::string TrickplayManagerImpl::getHeader(const net::HttpHeaderMap& headers, const std::string& name) {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

uint32_t TrickplayManagerImpl::addRequest(const std::shared_ptr<TrickplayRequest>& request, uint64_t time) {
    std::shared_ptr<net::HttpServiceThread> serviceThread;
    uint32_t issue = 0;
    {
        base::ScopedMutex lock(m_mutex);
        serviceThread = m_serviceThread;
        if (serviceThread && !request->m_abandoned) {
            issue = m_nextIssue++;
            if (m_nextIssue == 0) m_nextIssue = 1;
            request->m_issue = issue;
            request->m_time = time;
            PendingRequest& record = m_pendingRequests[issue];
            record.headers = request->getHeaders();
            record.url = request->currentUrl();
            record.time = time;
        }
    }
    uint32_t id = 0;
    if (issue != 0) {
        std::shared_ptr<net::HttpServiceRequest> carrier = request;
        if (!(request->currentUrl() == request->getUrl()))
            carrier = std::make_shared<RedirectedIssue>(request);
        id = serviceThread->addRequest(carrier, net::MicroTime(static_cast<int64_t>(kRequestTimeoutUs)));
    }
    // The thread's lock ranks above the manager's, so registering happens
    // outside the mutex; a cancel that came in meanwhile is carried out here.
    bool answer = issue == 0;
    bool cancel = false;
    if (issue != 0) {
        base::ScopedMutex lock(m_mutex);
        const auto found = m_pendingRequests.find(issue);
        if (found == m_pendingRequests.end()) {
            cancel = id != 0;
        } else if (id == 0) {
            m_pendingRequests.erase(found);
            answer = true;
        } else {
            found->second.requestId = id;
        }
    }
    if (cancel) serviceThread->cancelRequest(id, request->currentUrl());
    if (answer) request->onResponse(0, 400, net::HttpHeaderList(), base::DataBuffer());
    return id;
}

bool TrickplayManagerImpl::removePendingRequest(TrickplayRequest& request) {
    base::ScopedMutex lock(m_mutex);
    return m_pendingRequests.erase(request.m_issue) != 0;
}

void TrickplayManagerImpl::notifyLoaded() {
    m_loaded.post();
}

void TrickplayManagerImpl::waitLoaded() {
    m_loaded.wait();
}

void TrickplayManagerImpl::addCache(const std::shared_ptr<BifCache>& cache) {
    base::ScopedMutex lock(m_mutex);
    // A run that arrives after its file was closed has nowhere to go.
    if (m_file) m_caches.push_back(cache);
}

bool TrickplayManagerImpl::abandon(TrickplayRequest& request) {
    std::pair<uint32_t, net::AseUrl> cancel(0, net::AseUrl());
    bool found = false;
    {
        base::ScopedMutex lock(m_mutex);
        request.m_abandoned = true;
        const auto record = m_pendingRequests.find(request.m_issue);
        if (record != m_pendingRequests.end()) {
            found = true;
            cancel = std::make_pair(record->second.requestId, record->second.url);
            m_pendingRequests.erase(record);
        }
    }
    if (cancel.first != 0) cancelWithThread({cancel});
    return found;
}

void TrickplayManagerImpl::loadOne(const std::shared_ptr<TrickplayRequest>& request) {
    addRequest(request);
    if (m_loaded.timedWait(REQUEST_TIMEOUT_MS)) return;
    // Cancelled in time: no answer will write or signal. Otherwise its
    // answer is being handled right now and will signal shortly.
    if (!abandon(*request)) m_loaded.wait();
}

bool TrickplayManagerImpl::loadHeaderAndIndex() {
    const std::weak_ptr<TrickplayManagerImpl> self = weak_from_this();
    if (!*m_headerLoaded) {
        loadOne(std::make_shared<BifHeaderRequest>(net::HttpServiceRequest::GET, m_bifUrl,
                                                   rangeHeaders(0, 64), base::DataBuffer(), self, m_header,
                                                   m_headerLoaded, m_fileSize));
        if (!*m_headerLoaded) return false;
        if (*m_indexLoaded) return true;
    } else if (*m_indexLoaded) {
        return true;
    }
    const uint32_t count = m_header->imageCount();
    const int64_t end = 63 + 8 * (static_cast<int64_t>(count) + 1);
    loadOne(std::make_shared<BifEntryRequest>(net::HttpServiceRequest::GET, m_bifUrl, rangeHeaders(64, end),
                                              base::DataBuffer(), self, m_index, m_indexLoaded, count,
                                              *m_fileSize));
    return *m_headerLoaded && *m_indexLoaded;
}

bool TrickplayManagerImpl::open(const std::string& url) {
    // One file at a time: a file still open, or the thread of a failed
    // open, goes first.
    close();
    auto serviceThread = std::make_shared<net::HttpServiceThread>(&base::THREAD_MC_TRICKPLAY_MANAGER);
    if (net::IpConnectivityManager* settings = net::IpConnectivityManager::instance()) {
        serviceThread->setNumberOfConnectionPerServer(settings->getHstNumberOfConnectionPerServer());
        serviceThread->setHttpPipeliningDepth(settings->getHstHttpPipeliningDepth());
        serviceThread->setHttpPipeliningSupportThreshold(settings->getHstHttpPipeliningSupportThreshold());
        serviceThread->setHttpConnectBackoffTime(settings->getHstHttpConnectBackoffTime());
        serviceThread->setHttpConnectFailureThreshold(settings->getHstHttpConnectFailureThreshold());
    }
    serviceThread->start();
    m_bifUrl = net::AseUrl(url);
    *m_headerLoaded = false;
    *m_indexLoaded = false;
    *m_fileSize = -1;
    m_index->clear();
    m_loaded.reset();
    {
        base::ScopedMutex lock(m_mutex);
        m_serviceThread = serviceThread;
        m_nextPrefetchTime = 0;
    }
    const bool loaded = loadHeaderAndIndex();
    bool opened = false;
    if (loaded) {
        auto open = std::make_shared<OpenFile>();
        open->url = m_bifUrl;
        open->count = m_header->imageCount();
        open->interval = m_header->frameInterval();
        open->index = *m_index;
        base::ScopedMutex lock(m_mutex);
        // A close from another thread during the load wins.
        if (m_serviceThread == serviceThread) {
            m_file = open;
            opened = true;
        }
    }
    // A failed open keeps no thread running.
    if (!opened) close();
    return opened;
}

void TrickplayManagerImpl::stopThread() {
    std::shared_ptr<net::HttpServiceThread> serviceThread;
    {
        base::ScopedMutex lock(m_mutex);
        serviceThread.swap(m_serviceThread);
        m_file.reset();
    }
    // Joins the thread: no completion runs after this.
    if (serviceThread) serviceThread->stop();
}

void TrickplayManagerImpl::close() {
    stopThread();
    {
        base::ScopedMutex lock(m_mutex);
        m_caches.clear();
        m_nextPrefetchTime = 0;
    }
    cancelAllRequests();
    // Ends a load that waits on another thread; the next open starts the
    // count over.
    m_loaded.post();
}

void TrickplayManagerImpl::resetPrefetch() {
    base::ScopedMutex lock(m_mutex);
    m_nextPrefetchTime = 0;
}

void TrickplayManagerImpl::updatePts(uint64_t time) {
    std::shared_ptr<const OpenFile> open = file();
    if (!open) return;
    uint64_t at = 0;
    {
        base::ScopedMutex lock(m_mutex);
        if (time <= m_nextPrefetchTime) return;
        m_nextPrefetchTime =
            m_nextPrefetchTime == 0
                ? time
                : m_nextPrefetchTime + static_cast<uint64_t>(m_prefetchCount) * open->interval;
        at = m_nextPrefetchTime;
    }
    prefetchAt(*open, at);
}

bool TrickplayManagerImpl::inRange(const OpenFile& file, uint64_t time) {
    if (file.count == 0 || file.index.size() < file.count) return false;
    const uint64_t first = static_cast<uint64_t>(file.interval) * file.index[0].first;
    const uint64_t last = static_cast<uint64_t>(file.interval) * file.index[file.count - 1].first;
    return time >= first && time <= last;
}

bool TrickplayManagerImpl::isInRange(uint64_t time) {
    std::shared_ptr<const OpenFile> open = file();
    return open && inRange(*open, time);
}

uint32_t TrickplayManagerImpl::imagePosition(const OpenFile& file, uint64_t time) {
    const uint64_t frame = file.interval ? time / file.interval : 0;
    const auto images = file.index.begin() + file.count;
    const auto found = std::lower_bound(file.index.begin(), images, frame,
                                        [](const BifIndexEntry& e, uint64_t f) { return e.first < f; });
    const auto position = static_cast<uint32_t>(found - file.index.begin());
    return position < file.count ? position : file.count - 1;
}

std::pair<int64_t, int64_t> TrickplayManagerImpl::imageRange(uint64_t time) {
    std::shared_ptr<const OpenFile> open = file();
    if (!open || open->count == 0) return std::make_pair(-1, -1);
    const uint32_t k = imagePosition(*open, time);
    return std::make_pair(static_cast<int64_t>(open->index[k].second),
                          static_cast<int64_t>(open->index[k + 1].second) - 1);
}

void TrickplayManagerImpl::chunkRange(const OpenFile& file, uint64_t time, uint32_t& first, uint32_t& last,
                                      int64_t& start, int64_t& end) const {
    // Runs are cut by index position, found from the image's frame number,
    // so frames that start late or leave gaps still pick the right run.
    first = imagePosition(file, time) / m_prefetchCount * m_prefetchCount;
    const uint32_t stop = std::min(first + m_prefetchCount, file.count);
    last = stop - 1;
    start = file.index[first].second;
    end = static_cast<int64_t>(file.index[stop].second) - 1;
}

void TrickplayManagerImpl::chunkRange(uint64_t time, uint32_t& first, uint32_t& last, int64_t& start,
                                      int64_t& end) {
    std::shared_ptr<const OpenFile> open = file();
    first = last = 0;
    start = end = -1;
    if (open && open->count) chunkRange(*open, time, first, last, start, end);
}

bool TrickplayManagerImpl::hasImage(uint64_t time) {
    base::ScopedMutex lock(m_mutex);
    uint32_t offset = 0, size = 0;
    for (const auto& cache : m_caches) {
        if (cache->findImage(time, offset, size)) return true;
    }
    return false;
}

bool TrickplayManagerImpl::copyImage(uint64_t time, base::DataBuffer& out) {
    // Caches are only read once published; copying outside the mutex is safe
    // because each is held here while it is read.
    for (const auto& cache : caches()) {
        if (cache->getImage(time, out)) return true;
    }
    return false;
}

std::vector<std::shared_ptr<BifCache>> TrickplayManagerImpl::caches() {
    base::ScopedMutex lock(m_mutex);
    return m_caches;
}

size_t TrickplayManagerImpl::pendingCount() {
    base::ScopedMutex lock(m_mutex);
    return m_pendingRequests.size();
}

void TrickplayManagerImpl::prefetchAt(const OpenFile& file, uint64_t time) {
    if (m_maxCaches == 0 || !inRange(file, time) || hasImage(time)) return;
    prefetch(file, time);
}

void TrickplayManagerImpl::prefetch(const OpenFile& file, uint64_t time) {
    uint32_t first = 0, last = 0;
    int64_t start = 0, end = 0;
    chunkRange(file, time, first, last, start, end);
    if (end < start) return;  // a run of empty images: nothing to fetch
    const net::HttpHeaderMap headers = rangeHeaders(start, end);
    if (findPendingRequest(headers) != 0) return;
    makeRoom(time, static_cast<uint64_t>(end - start + 1));
    auto cache = std::make_shared<BifCache>();
    cache->resizeIndex(file.index.begin() + first, file.index.begin() + last + 1, last - first + 1,
                       file.index[last + 1].second - file.index[first].second, file.interval);
    addRequest(std::make_shared<BifDataRequest>(net::HttpServiceRequest::GET, file.url, headers,
                                                base::DataBuffer(), weak_from_this(), cache));
}

void TrickplayManagerImpl::makeRoom(uint64_t time, uint64_t needed) {
    base::ScopedMutex lock(m_mutex);
    uint64_t total = 0;
    for (const auto& cache : m_caches) total += cache->dataSize();
    if (total + needed <= m_maxCacheBytes && m_caches.size() <= m_maxCaches) return;
    // The cache farthest from the time goes.
    auto victim = m_caches.end();
    uint64_t farthest = 0;
    for (auto it = m_caches.begin(); it != m_caches.end(); ++it) {
        const uint64_t first = (*it)->firstImageTime();
        const uint64_t distance = time > first ? time - first : first - time;
        if (distance > farthest) {
            farthest = distance;
            victim = it;
        }
    }
    if (victim != m_caches.end()) m_caches.erase(victim);
}

uint32_t TrickplayManagerImpl::findPendingRequest(const net::HttpHeaderMap& headers) {
    const std::string range = getHeader(headers, "Range");
    if (range.empty()) return 0;
    base::ScopedMutex lock(m_mutex);
    for (const auto& record : m_pendingRequests) {
        if (getHeader(record.second.headers, "Range") == range) return record.first;
    }
    return 0;
}

uint32_t TrickplayManagerImpl::findPendingRequestByTime(uint64_t time) {
    base::ScopedMutex lock(m_mutex);
    for (const auto& record : m_pendingRequests) {
        if (record.second.time == time) return record.first;
    }
    return 0;
}

void TrickplayManagerImpl::cancelWithThread(const std::vector<std::pair<uint32_t, net::AseUrl>>& cancels) {
    if (cancels.empty()) return;
    std::shared_ptr<net::HttpServiceThread> serviceThread = thread();
    if (!serviceThread) return;
    for (const auto& cancel : cancels) serviceThread->cancelRequest(cancel.first, cancel.second);
}

void TrickplayManagerImpl::cancelPendingRequest(uint32_t id) {
    std::vector<std::pair<uint32_t, net::AseUrl>> cancels;
    {
        base::ScopedMutex lock(m_mutex);
        const auto found = m_pendingRequests.find(id);
        if (found == m_pendingRequests.end()) return;
        if (found->second.requestId) cancels.emplace_back(found->second.requestId, found->second.url);
        m_pendingRequests.erase(found);
    }
    cancelWithThread(cancels);
}

void TrickplayManagerImpl::cancelAllRequests() {
    std::vector<std::pair<uint32_t, net::AseUrl>> cancels;
    {
        base::ScopedMutex lock(m_mutex);
        for (const auto& record : m_pendingRequests) {
            if (record.second.requestId) cancels.emplace_back(record.second.requestId, record.second.url);
        }
        m_pendingRequests.clear();
    }
    cancelWithThread(cancels);
}

void TrickplayManagerImpl::cancelStaleRequests(uint64_t time) {
    std::vector<std::pair<uint32_t, net::AseUrl>> cancels;
    {
        base::ScopedMutex lock(m_mutex);
        for (auto it = m_pendingRequests.begin(); it != m_pendingRequests.end();) {
            const uint64_t at = it->second.time;
            if (at != NO_TIME && (at + kStaleWindowMs < time || time + kStaleWindowMs < at)) {
                if (it->second.requestId) cancels.emplace_back(it->second.requestId, it->second.url);
                it = m_pendingRequests.erase(it);
            } else {
                ++it;
            }
        }
    }
    cancelWithThread(cancels);
}

void TrickplayManagerImpl::getImage(const std::shared_ptr<ITrickplayRequest>& requester) {
    std::shared_ptr<const OpenFile> open = file();
    if (!open || !requester) return;
    const uint64_t time = requester->imageTime();
    if (!inRange(*open, time)) {
        requester->onResponse(0, 400, net::HttpHeaderList(), base::DataBuffer());
        return;
    }
    base::DataBuffer image;
    const net::HttpHeaderList jpeg = {{"Content-Type", "image/jpeg"}};
    if (copyImage(time, image)) {
        requester->onResponse(0, 200, jpeg, image);
        return;
    }
    if (m_maxCaches != 0) prefetch(*open, time);
    const uint32_t k = imagePosition(*open, time);
    const int64_t start = open->index[k].second;
    const int64_t end = static_cast<int64_t>(open->index[k + 1].second) - 1;
    if (end < start) {
        // An empty image: there is no byte range to ask for.
        requester->onResponse(0, 200, jpeg, base::DataBuffer());
        return;
    }
    addRequest(std::make_shared<SingleBifImageRequest>(net::HttpServiceRequest::GET, open->url,
                                                       rangeHeaders(start, end), base::DataBuffer(),
                                                       weak_from_this(), requester),
               time);
    cancelStaleRequests(time);
}

TrickplayManager::TrickplayManager() : m_impl(std::make_shared<Impl>()) {}

TrickplayManager::~TrickplayManager() {
    m_impl->close();
}

bool TrickplayManager::open(const std::string& url) {
    return m_impl->open(url);
}

bool TrickplayManager::open(const std::vector<std::string>& urls) {
    return m_impl->open(urls.empty() ? std::string() : urls.front());
}

void TrickplayManager::close() {
    m_impl->close();
}

bool TrickplayManager::isOpen() const {
    return m_impl->isOpen();
}

void TrickplayManager::updatePts(uint64_t time) {
    m_impl->updatePts(time);
}

void TrickplayManager::resetPrefetch() {
    m_impl->resetPrefetch();
}

void TrickplayManager::getImage(const std::shared_ptr<ITrickplayRequest>& requester) {
    m_impl->getImage(requester);
}

uint32_t TrickplayManager::addRequest(const std::shared_ptr<TrickplayRequest>& request) {
    return m_impl->addRequest(request);
}

bool TrickplayManager::removePendingRequest(TrickplayRequest& request) {
    return m_impl->removePendingRequest(request);
}

void TrickplayManager::notifyLoaded() {
    m_impl->notifyLoaded();
}

void TrickplayManager::waitLoaded() {
    m_impl->waitLoaded();
}

}  // namespace mediacontrol
}  // namespace quorvex
