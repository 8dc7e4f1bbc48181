#include "ResourceCache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "AppConfiguration.h"
#include "Base64.h"
#include "CacheControl.h"
#include "DebuggerNotices.h"
#include "Instrumentation.h"
#include "Log.h"
#include "MutexRank.h"
#include "NetworkHost.h"
#include "NetworkManager.h"
#include "Time.h"
#include "TraceArea.h"
#include "VelmarConfiguration.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

const char* const kInterval = "velmar.rcache";

std::atomic<ResourceCache*> g_instance{nullptr};
std::mutex g_instanceMutex;

std::string withoutParameters(const std::string& url) {
    const size_t query = url.find_first_of("?#");
    return query == std::string::npos ? url : url.substr(0, query);
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::shared_ptr<ResourceResponse> makeResponse(ResourceType type, const std::string& url) {
    switch (type) {
        case ResourceTypeSurface:
            return std::make_shared<ResourceResponseSurface>(url);
        case ResourceTypeScript:
            return std::make_shared<ResourceResponseScript>(url);
        default:
            return std::make_shared<ResourceResponseData>(url);
    }
}

ResourceSource sourceOf(int32_t fetchSource) {
    switch (fetchSource) {
        case NetworkRequest::FromNetwork:
            return ResourceSourceNetwork;
        case NetworkRequest::FromDisk:
            return ResourceSourceDisk;
        case NetworkRequest::FromRefresh:
            return ResourceSourceRefresh;
        default:
            return ResourceSourceNone;
    }
}

// Blocks until the response is complete. Only off the UI thread: there the
// completion arrives through the UI loop, which must not be the waiter.
void waitForCompletion(const std::shared_ptr<ResourceResponse>& response) {
    if (NetworkHost::get()->isUiThread()) return;
    base::ScopedMutex lock(response->mutex);
    while (!response->delivered) response->condition.wait(&response->mutex, base::Time(0));
}

}  // namespace

ResourceCache* ResourceCache::instance() {
    ResourceCache* cache = g_instance.load(std::memory_order_acquire);
    if (cache) return cache;
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    cache = g_instance.load(std::memory_order_relaxed);
    if (!cache) {
        cache = new ResourceCache();
        g_instance.store(cache, std::memory_order_release);
    }
    return cache;
}

void ResourceCache::destroy() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    delete g_instance.exchange(nullptr);
}

ResourceCache::ResourceCache()
    : m_capacity(VelmarConfiguration::values.resourceCacheCapacity),
      m_bootUrl(withoutParameters(AppConfiguration::uiUrl(true))),
      m_mutex(MutexRank_VelmarResourceCache, "VelmarResourceCache") {
    zoklog::Instrumentation::intervalStart(kInterval, base::Variant(), 120, false, base::Time::monoMS());
}

void ResourceCache::postCount(const char* counter, int64_t amount) {
    zoklog::Instrumentation::intervalCount(kInterval, counter, amount);
}

bool ResourceCache::memoryCacheable(const net::HttpHeaderMap& headers) {
    auto found = headers.find(kCacheControlHeader);
    if (found == headers.end() || found->second.empty()) return true;
    const std::string& value = found->second;
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        const std::string token = trimmed(value.substr(start, comma - start));
        if (token == "no-cache" || token == "no-memory-cache") return false;
        start = comma + 1;
    }
    return true;
}

void ResourceCache::load(const std::shared_ptr<ResourceRequest>& request, uint32_t flags) {
    std::shared_ptr<NetworkManager> manager = NetworkManager::instance();
    if (!manager) {
        // Nothing can fetch it: finish the request with an error rather than
        // leave a waiting caller hanging.
        std::shared_ptr<ResourceResponse> failed = makeResponse(request->type(), request->url);
        {
            base::ScopedMutex lock(failed->mutex);
            failed->errorCode = NetworkError;
            failed->completed = true;
            failed->delivered = true;
        }
        base::Log::warn(TRACE_UI_ENGINE, "No network manager to load %s", request->url.c_str());
        DebuggerNotices::requestStarted(request);
        request->finished(failed, ResourceSourceNone);
        DebuggerNotices::requestFinished(request, failed, ResourceSourceNone);
        return;
    }
    manager->prepareHeaders(request->url, request->headers);
    // The debugger sees the headers as they go out, cookies included.
    DebuggerNotices::requestStarted(request);
    // The key leaves out what the manager adds for the moment (cookies, the
    // referring page): a session cookie that ends with the process would
    // otherwise orphan every entry the disk cache kept for the next run.
    net::HttpHeaderMap keyHeaders = request->headers;
    keyHeaders.erase("Cookie");
    keyHeaders.erase("Referer");
    const base::DataBuffer key =
        manager->cacheKey(request->url, keyHeaders, request->operation(), request->body);

    const ResourceType type = request->type();
    std::shared_ptr<ResourceResponse> response;
    std::shared_ptr<ResourceResponse::Request> fetch;
    bool hit = false;
    {
        base::ScopedMutex lock(m_mutex);
        bool enter = false;
        if (!(flags & BypassMemory) && memoryCacheable(request->headers)) {
            enter = true;
            auto found = m_index.find(key);
            if (found == m_index.end()) {
                ++m_misses;
            } else if (found->second->response->isExpired()) {
                ++m_expired;
                removeLocked(found);
            } else if (found->second->response->type() == type) {
                ++m_hits;
                hit = true;
                response = found->second->response;
                {
                    base::ScopedMutex responseLock(response->mutex);
                    if (!response->completed) fetch = response->request.lock();
                }
                m_entries.splice(m_entries.end(), m_entries, found->second);
            } else {
                enter = false;
            }
            if (!hit) postCount("misses", 1);
        }
        if (!hit) {
            response = makeResponse(type, request->url);
            response->key = key;
            // Off the UI thread the caller waits for the completion itself:
            // the network manager's own wait reads the fetch's redirect state
            // while the UI thread changes it.
            const uint32_t fetchFlags =
                (flags & Synchronous) && !NetworkHost::get()->isUiThread() ? flags & ~Synchronous : flags;
            fetch = std::make_shared<ResourceResponse::Request>(response->url, key, request->operation(),
                                                                fetchFlags, response);
            for (const auto& header : request->headers) fetch->headers[header.first] = header.second;
            if (fetch->headers.find("Accept") == fetch->headers.end())
                fetch->headers["Accept"] = resourceAcceptHeader(type);
            if (type == ResourceTypeScript)
                fetch->headers["X-Velmar-Type"] = "application/javascript;compiled";
            if (!request->body.empty()) fetch->body = request->body;
            response->request = fetch;
            response->addRequest(request);
            if (enter) {
                m_entries.push_back(CacheEntry{response, key});
                m_index[key] = std::prev(m_entries.end());
                base::ScopedMutex responseLock(response->mutex);
                response->inCache = true;
            }
        }
    }

    if (hit) {
        if (std::shared_ptr<DiskCache> disk = DiskCache::instance()) {
            base::ScopedMutex diskLock(DiskCache::mutex());
            disk->find(key, 2);
        }
        postCount("hits", 1);
        if (response->addRequest(request))
            DebuggerNotices::requestFinished(request, response, ResourceSourceMemory);
        else if ((flags & Synchronous) && fetch)
            waitForCompletion(response);
        return;
    }
    manager->fetch(fetch);
    if (flags & Synchronous) waitForCompletion(response);
}

void ResourceCache::complete(const std::shared_ptr<ResourceResponse::Request>& fetch, int32_t errorCode,
                             int32_t status) {
    std::shared_ptr<ResourceResponse> response = fetch->response;
    if (!response) return;
    const ResourceSource source = sourceOf(fetch->source);
    bool keep = false;
    std::vector<std::shared_ptr<ResourceRequest>> waiting;
    {
        base::ScopedMutex lock(response->mutex);
        response->status = status;
        response->errorCode = errorCode;
        const uint64_t now = base::Time::monoMS();
        const uint64_t started = fetch->startTime.ms();
        response->time = now > started ? now - started : 0;
        response->finalUrl = fetch->url;
        response->timing = fetch->timings;
        response->headers = fetch->responseHeaders;
        response->data = fetch->responseBody;

        if (response->inCache) {
            const uint32_t cacheFlags = fetch->cacheFlags();
            if (cacheFlags & CacheMemory) {
                response->expiry = fetch->cacheExpiry().ms();
                const bool image = response->type() == ResourceTypeSurface;
                if (status >= 200 && status <= 206) {
                    keep = response->expiry != 0 || image;
                } else if (response->expiry != 0) {
                    keep = true;
                } else if (image) {
                    response->expiry = base::Time::now().ms() + kFailedImageRetentionMs;
                    keep = true;
                }
            }
            if (!keep) response->inCache = false;
        }

        char name[96];
        std::snprintf(name, sizeof name, "%s/%p", "velmar.request", static_cast<void*>(fetch.get()));
        base::Variant::StringMap tag;
        tag["source"] = base::Variant(resourceSourceName(source));
        zoklog::Instrumentation::intervalTag(name, base::Variant(std::move(tag)));

        response->finished(source);
        response->completed = true;
        waiting.assign(fetch->requests.begin(), fetch->requests.end());
        if (source == ResourceSourceDisk && fetch->refreshDelay() != -1) {
            response->refreshing = fetch;
        } else {
            fetch->requests.clear();
            response->refreshing.reset();
        }
    }
    // An entry not kept goes before anyone is told: a caller loading again
    // from its completion would otherwise be served what must be fetched.
    if (!keep) {
        base::ScopedMutex lock(m_mutex);
        auto found = m_index.find(response->key);
        // Only this response's own entry: a later fetch may have taken the key.
        if (found != m_index.end() && found->second->response == response) removeLocked(found);
    }
    for (const auto& request : waiting) {
        request->finished(response, source);
        DebuggerNotices::requestFinished(request, response, source);
    }
    {
        base::ScopedMutex lock(response->mutex);
        response->delivered = true;
        response->condition.broadcast();
    }
    if (keep) purge();
}

void ResourceCache::removeLocked(std::map<base::DataBuffer, EntryList::iterator>::iterator found) {
    m_entries.erase(found->second);
    m_index.erase(found);
}

std::shared_ptr<ResourceResponse> ResourceCache::findByUrl(const std::string& url) {
    base::ScopedMutex lock(m_mutex);
    for (auto it = m_index.begin(); it != m_index.end(); ++it) {
        std::shared_ptr<ResourceResponse> response = it->second->response;
        bool completed;
        {
            base::ScopedMutex responseLock(response->mutex);
            if (response->url != url) continue;
            completed = response->completed;
        }
        if (!completed) return nullptr;
        if (response->isExpired()) {
            ++m_expired;
            removeLocked(it);
            return nullptr;
        }
        ++m_hits;
        m_entries.splice(m_entries.end(), m_entries, it->second);
        postCount("hits", 1);
        return response;
    }
    return nullptr;
}

void ResourceCache::touch(const base::DataBuffer& key) {
    base::ScopedMutex lock(m_mutex);
    auto found = m_index.find(key);
    if (found == m_index.end() || !found->second->response->isCompleted()) return;
    m_entries.splice(m_entries.end(), m_entries, found->second);
}

void ResourceCache::purge() {
    base::ScopedMutex lock(m_mutex);
    purgeLocked();
}

void ResourceCache::purgeLocked() {
    int64_t total = 0;
    for (const auto& entry : m_entries) total += entry.response->cost();
    if (total <= m_capacity || m_entries.empty()) return;
    const int64_t target = static_cast<int64_t>(static_cast<float>(m_capacity) * 0.8f);
    if (total <= target) return;
    int64_t removed = 0;
    while (!m_entries.empty() && total > target) {
        CacheEntry& oldest = m_entries.front();
        total -= oldest.response->cost();
        m_index.erase(oldest.key);
        m_entries.pop_front();
        ++removed;
    }
    postCount("purged", removed);
}

void ResourceCache::setCapacity(int64_t bytes) {
    base::ScopedMutex lock(m_mutex);
    m_capacity = bytes;
    purgeLocked();
}

int64_t ResourceCache::capacity() {
    base::ScopedMutex lock(m_mutex);
    return m_capacity;
}

int64_t ResourceCache::size() {
    base::ScopedMutex lock(m_mutex);
    int64_t total = 0;
    for (const auto& entry : m_entries) total += entry.response->cost();
    return total;
}

size_t ResourceCache::count() {
    base::ScopedMutex lock(m_mutex);
    return m_entries.size();
}

void ResourceCache::clear() {
    base::ScopedMutex lock(m_mutex);
    m_index.clear();
    m_entries.clear();
}

int32_t ResourceCache::hits() {
    base::ScopedMutex lock(m_mutex);
    return m_hits;
}

int32_t ResourceCache::misses() {
    base::ScopedMutex lock(m_mutex);
    return m_misses;
}

int32_t ResourceCache::expired() {
    base::ScopedMutex lock(m_mutex);
    return m_expired;
}

std::vector<std::shared_ptr<ResourceResponse>> ResourceCache::list(const DiskCache::ListFilter& filter) {
    base::ScopedMutex lock(m_mutex);
    std::vector<std::shared_ptr<ResourceResponse>> result;
    int32_t i = 0;
    for (const auto& entry : m_entries) {
        const bool all = filter.item == nullptr && filter.index == -1 && filter.text.empty();
        const bool matches =
            all || i == filter.index || entry.response.get() == filter.item ||
            (!filter.text.empty() && entry.response->url.find(filter.text) != std::string::npos);
        if (matches) result.push_back(entry.response);
        ++i;
    }
    return result;
}

void ResourceCache::dump(const DiskCache::DumpOptions& options) {
    base::ScopedMutex lock(m_mutex);
    const uint64_t now = base::Time::now().ms();
    const uint64_t mono = base::Time::monoMS();
    int32_t shown = 0;
    int64_t shownCost = 0;
    int64_t totalCost = 0;
    int32_t i = 0;
    for (const auto& entry : m_entries) {
        const std::shared_ptr<ResourceResponse>& response = entry.response;
        const int64_t cost = response->cost();
        totalCost += cost;
        const bool show = i == options.index || options.text.empty() ||
                          response->url.find(options.text) != std::string::npos;
        if (show) {
            ++shown;
            shownCost += cost;
            size_t inflight = 0;
            int32_t status;
            long long expires = 0;
            long long downloaded;
            {
                base::ScopedMutex responseLock(response->mutex);
                std::shared_ptr<ResourceResponse::Request> fetch = response->request.lock();
                if (fetch) inflight = fetch->requests.size();
                status = response->status;
                if (response->expiry > now) expires = static_cast<long long>((response->expiry - now) / 1000);
                downloaded = static_cast<long long>(
                    fetch && inflight > 0 && !response->completed ? mono - response->time : response->time);
            }
            const std::string description = response->describe();
            const std::string key = base::Base64::encode(response->key.toString());
            base::Log::warn(TRACE_UI_ENGINE,
                            " [%zu] [%p] cost: %d inflight: %d status: %d expires: %llds downloaded %lldms "
                            "describe: %s key: %s",
                            static_cast<size_t>(i), static_cast<void*>(response.get()),
                            static_cast<int>(cost), static_cast<int>(inflight), status, expires, downloaded,
                            description.c_str(), key.c_str());
            if (i == options.index) response->dump();
        }
        ++i;
    }
    const int32_t lookups = m_hits + m_misses + m_expired;
    auto share = [lookups](int32_t n) { return lookups == 0 ? 0.0 : 100.0 * n / lookups; };
    const int percent = m_capacity > 0 ? static_cast<int>(float(totalCost) / float(m_capacity) * 100.0f) : 0;
    base::Log::warn(
        TRACE_UI_ENGINE,
        "Resource Cache: Hits: %d (%.1f%%) Misses: %d (%.1f%%) Expired: %d (%.1f%%) Matched: %d/%d "
        "Size: %d/%d/%d (%d%%)",
        m_hits, share(m_hits), m_misses, share(m_misses), m_expired, share(m_expired), shown,
        static_cast<int>(m_entries.size()), static_cast<int>(shownCost), static_cast<int>(totalCost),
        static_cast<int>(m_capacity), percent);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
