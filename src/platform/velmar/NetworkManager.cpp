#include "NetworkManager.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "Application.h"
#include "CacheControl.h"
#include "CookieManager.h"
#include "DebugFlags.h"
#include "Instrumentation.h"
#include "IpConnectivityManager.h"
#include "Log.h"
#include "NetworkDiskCache.h"
#include "NetworkHost.h"
#include "NmHttpServiceRequest.h"
#include "PercentEncoding.h"
#include "ScriptWatchdog.h"
#include "Thread.h"
#include "TraceArea.h"
#include "X509Vector.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

std::mutex instanceMutex;
std::weak_ptr<NetworkManager> currentManager;

// Thirty seconds, in the service thread's microseconds.
const net::MicroTime kTransferTimeout(30000000);

// The service thread gives the time by which the checks must end for the
// request to keep its own.
int certificateCheck(int preverify, X509_STORE_CTX* store, void* checksEnd) {
    int status = 0;
    const net::MicroTime deadline =
        checksEnd ? *static_cast<const net::MicroTime*>(checksEnd) : net::MicroTime::INFINITE;
    return Application::setupCertCache(preverify, store, &status, deadline);
}

bool testSwitch(const std::atomic<bool>& flag) {
    return DebugFlags::testSwitchesAllowed() && flag.load();
}

}  // namespace

NetworkManager::NetworkManager()
    : m_mutex(MutexRank_VelmarNetworkManager, "VelmarNetworkManager"),
      m_cookieManager(std::make_shared<CookieManager>()),
      m_headerMutex(MutexRank_Unranked, "NetworkManagerHttpHeaderMutex"),
      m_userAgent("Velmar Network Manager"),
      m_acceptLanguage("en-US,*"),
      m_trustStoreLock(MutexRank_ReadWriteLock, "VelmarNetworkManagerTrustStore"),
      m_threadMutex(MutexRank_Unranked, "VelmarNetworkManagerThread") {
    startServiceThread();
}

NetworkManager::~NetworkManager() {
    stopServiceThread();
}

std::shared_ptr<NetworkManager> NetworkManager::instance() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    return currentManager.lock();
}

void NetworkManager::setInstance(const std::shared_ptr<NetworkManager>& manager) {
    std::lock_guard<std::mutex> lock(instanceMutex);
    currentManager = manager;
}

std::string NetworkManager::referer(const std::string& url) {
    const std::string location = NetworkHost::get()->currentLocation();
    if (location.empty()) return location;
    const std::string origin = urlOrigin(location);
    if (!origin.empty() && origin == urlOrigin(url)) return location;
    // Another origin learns where the request came from, not the page's
    // path or query (which may hold tokens).
    net::AseUrl parsed(location);
    if (!parsed.isValid() || parsed.getHost().empty()) return std::string();
    return parsed.getScheme() + "://" + parsed.getAuthority() + "/";
}

void NetworkManager::fetch(const std::shared_ptr<NetworkRequest>& request) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/%p", "velmar.request", static_cast<void*>(request.get()));
    {
        base::Variant::StringMap data;
        data["url"] = base::Variant(request->url);
        zoklog::Instrumentation::intervalStart(name, base::Variant(std::move(data)), 0, false,
                                               base::Time::monoMS());
    }
    const std::string cookies = m_cookieManager->serialize(request->url, true);
    if (!cookies.empty()) request->headers["Cookie"] = cookies;
    const std::string from = referer(request->url);
    if (!from.empty()) request->headers["Referer"] = from;

    std::shared_ptr<NetworkHost> host = NetworkHost::get();
    if ((request->flags & NetworkRequest::Secure) && !host->isHttpSchemeAllowed(request->url)) {
        if (host->urlFilterEnabled() && !testSwitch(DebugFlags::testNetworkSecure)) {
            base::Log::error(TRACE_VELMAR_NETWORK, "Blocked insecure request to %s ", request->url.c_str());
            request->onResponse(0, 403, NetworkRequest::kNoHeaders, base::DataBuffer(), NotSecureError, false,
                                NetworkTimings());
            return;
        }
        base::Log::error(TRACE_VELMAR_NETWORK, "Allowing insecure request to %s ", request->url.c_str());
    }
    if (!begin(request)) return;

    const uint32_t flags = request->cacheFlags();
    if ((flags & (CacheDisk | CacheFresh)) == CacheDisk) {
        if (NetworkDiskCache::read(request)) return;
        NetworkDiskCache::recordMiss();
        if (flags & CacheOnlyIfCached) {
            request->source = NetworkRequest::FromDisk;
            request->onResponse(0, 404, NetworkRequest::kNoHeaders, base::DataBuffer(), HttpError, false,
                                NetworkTimings());
            return;
        }
    } else if (!(flags & (CacheDisk | CacheNoDisk)) && NetworkDiskCache::exists()) {
        NetworkDiskCache::remove(request->cacheKey);
    }
    start(request);
}

void NetworkManager::start(const std::shared_ptr<NetworkRequest>& request) {
    begin(request);
    const std::string& url = request->url;
    if (url.compare(0, 5, "file:") == 0 || NetworkHost::get()->isLocalBackendUrl(url)) {
        loadLocal(request);
    } else if (url.compare(0, 5, "data:") == 0) {
        loadDataUrl(request);
    } else {
        createServiceRequest(request);
        if (request->flags & NetworkRequest::Synchronous) request->waitForServiceRequest();
    }
}

bool NetworkManager::begin(const std::shared_ptr<NetworkRequest>& request) {
    {
        base::ScopedMutex lock(m_mutex);
        if (!m_enabled || m_activeRequests.count(request)) return false;
        m_activeRequests.insert(request);
    }
    // The cancel calls into the service thread: not under the manager's
    // mutex, like the releases of abortAll.
    request->clearResponse();
    request->cancelServiceRequest();
    request->transferCompleted = false;
    request->startTime = base::Time::mono();
    return true;
}

bool NetworkManager::remove(const std::shared_ptr<NetworkRequest>& request) {
    base::ScopedMutex lock(m_mutex);
    return m_activeRequests.erase(request) != 0;
}

void NetworkManager::abort(const std::shared_ptr<NetworkRequest>& request) {
    if (remove(request)) request->abortServiceRequest();
}

void NetworkManager::abortAll() {
    std::set<std::shared_ptr<NetworkRequest>> dropped;
    {
        base::ScopedMutex lock(m_mutex);
        dropped.swap(m_activeRequests);
    }
    // Destructors cancel their transfers, which calls into the service
    // thread: never under the manager's mutex.
    dropped.clear();
}

void NetworkManager::shutdown() {
    {
        base::ScopedMutex lock(m_mutex);
        m_enabled = false;
    }
    abortAll();
    stopServiceThread();
}

size_t NetworkManager::activeCount() {
    base::ScopedMutex lock(m_mutex);
    return m_activeRequests.size();
}

void NetworkManager::prepareHeaders(const std::string& url, net::HttpHeaderMap& headers) {
    const std::string cookies = m_cookieManager->serialize(url, true);
    if (cookies.empty()) {
        headers.erase("Cookie");
    } else {
        headers["Cookie"] = cookies;
    }
    const std::string from = referer(url);
    if (from.empty()) {
        headers.erase("Referer");
    } else {
        headers["Referer"] = from;
    }
    if (!testSwitch(DebugFlags::testDiskCache)) return;
    if (!serviceApiOrigin.empty() && url.compare(0, serviceApiOrigin.size(), serviceApiOrigin) == 0) return;
    if (serviceCookieDomain.empty() || url.find(serviceCookieDomain + "/") == std::string::npos) return;
    const char* maxAge = url.find("/plus.js") != std::string::npos ? "31536000" : "86400";
    headers[kCacheControlHeader] =
        "key=" + urlEncode(url.c_str(), static_cast<int>(url.size())) + ",max-age=" + maxAge + ",priority=1";
}

void NetworkManager::setTrustStore(const base::DataBuffer& pem) {
    std::vector<X509*> certificates = ::loadX509VectorFromPem(pem);
    TrustStore store(new std::vector<X509*>(std::move(certificates)), [](std::vector<X509*>* list) {
        for (X509* certificate : *list) X509_free(certificate);
        delete list;
    });
    base::ScopedReadWriteLock lock(m_trustStoreLock, base::ReadWriteLock::Write);
    m_trustStore = store;
}

TrustStore NetworkManager::trustStore() {
    base::ScopedReadWriteLock lock(m_trustStoreLock, base::ReadWriteLock::Read);
    return m_trustStore;
}

void NetworkManager::setUserAgent(const std::string& text) {
    base::ScopedMutex lock(m_headerMutex);
    m_userAgent = text;
}

std::string NetworkManager::userAgent() {
    base::ScopedMutex lock(m_headerMutex);
    return m_userAgent;
}

void NetworkManager::setAcceptLanguage(const std::string& text) {
    base::ScopedMutex lock(m_headerMutex);
    m_acceptLanguage = text;
}

std::string NetworkManager::acceptLanguage() {
    base::ScopedMutex lock(m_headerMutex);
    return m_acceptLanguage;
}

void NetworkManager::dump() {
    base::ScopedMutex lock(m_mutex);
    const uint64_t now = base::Time::mono().ms();
    int index = 0;
    for (const auto& request : m_activeRequests) {
        const long long elapsed = static_cast<long long>(now - request->startTime.ms());
        unsigned long long rate = 0;
        const int size = request->responseBody.size();
        if (size > 0 && static_cast<long long>(std::ceil(elapsed / 1000.0f)) != 0) {
            rate = static_cast<unsigned long long>(static_cast<float>(size) / (elapsed / 1000.0f));
        }
        base::Log::warn(TRACE_VELMAR_NETWORK, " [%d/%p] %s [%lld/%lldbps]", index++,
                        static_cast<void*>(request.get()), request->url.c_str(), elapsed,
                        static_cast<long long>(rate));
    }
    base::Log::warn(TRACE_VELMAR_NETWORK, "Network: (%d)", static_cast<int>(m_activeRequests.size()));
}

base::DataBuffer NetworkManager::cacheKey(const std::string& url, const net::HttpHeaderMap& headers,
                                          int32_t operation, const base::DataBuffer& body) {
    std::string agent;
    std::string language;
    {
        base::ScopedMutex lock(m_headerMutex);
        agent = m_userAgent;
        language = m_acceptLanguage;
    }
    return computeCacheKey(url, headers, operation, body, agent, language,
                           NetworkHost::get()->currentLocation());
}

int NetworkManager::startServiceThread() {
    auto thread = std::make_shared<net::HttpServiceThread>(&THREAD_VELMAR_NETWORK);
    if (net::IpConnectivityManager* settings = net::IpConnectivityManager::instance()) {
        thread->setNumberOfConnectionPerServer(settings->getHstNumberOfConnectionPerServer());
        thread->setHttpPipeliningDepth(settings->getHstHttpPipeliningDepth());
        thread->setHttpPipeliningSupportThreshold(settings->getHstHttpPipeliningSupportThreshold());
        thread->setHttpConnectBackoffTime(settings->getHstHttpConnectBackoffTime());
        thread->setHttpConnectFailureThreshold(settings->getHstHttpConnectFailureThreshold());
    }
    thread->setName("VELMAR_NETWORK");
    {
        base::ScopedMutex lock(m_threadMutex);
        m_serviceThread = thread;
    }
    return thread->start();
}

void NetworkManager::stopServiceThread() {
    std::shared_ptr<net::HttpServiceThread> thread;
    {
        base::ScopedMutex lock(m_threadMutex);
        thread.swap(m_serviceThread);
    }
    if (thread) thread->stop();
}

std::shared_ptr<net::HttpServiceThread> NetworkManager::serviceThread() {
    base::ScopedMutex lock(m_threadMutex);
    return m_serviceThread;
}

void NetworkManager::createServiceRequest(const std::shared_ptr<NetworkRequest>& request) {
    // A script that is to end (a quit, or its page ended) would only wait
    // for the fetch: it is not started, and fails as one that timed out.
    ScriptWatchdog* watchdog =
        (request->flags & NetworkRequest::Synchronous) ? ScriptWatchdog::ofThisThread() : nullptr;
    double deadline = 0;
    if (watchdog && !watchdog->mayWait(deadline)) {
        request->serviceRequestId = 0;
        request->onResponse(0, 400, NetworkRequest::kNoHeaders, base::DataBuffer(), TimeoutError, false,
                            NetworkTimings());
        return;
    }
    int32_t method = net::HttpServiceRequest::GET;
    if (request->body.size() > 0 || request->operation == NetworkRequest::Post) {
        method = net::HttpServiceRequest::POST;
    } else if (request->operation == NetworkRequest::Head) {
        method = net::HttpServiceRequest::HEAD;
    }
    const net::AseUrl url(request->url);
    request->parsedUrl = url;
    net::HttpHeaderMap headers = request->headers;
    // Erased first: a caller's "user-agent" would keep its own spelling.
    const auto set = [&headers](const char* name, const std::string& value) {
        headers.erase(name);
        headers.emplace(name, value);
    };
    set("Connection", "Keep-Alive");
    {
        base::ScopedMutex lock(m_headerMutex);
        set("User-Agent", m_userAgent);
        set("Accept-Language", m_acceptLanguage);
    }
    std::shared_ptr<net::HttpServiceThread> thread = serviceThread();
    uint32_t id = 0;
    if (!url.isHttps()) {
        // Only what we decode: a server that picked deflate would hand its
        // compressed bytes to the UI as content.
        set("Accept-Encoding", "gzip");
        auto transfer = std::make_shared<NmHttpServiceRequest>(method, url, headers, request->body, request);
        if (thread) id = thread->addRequest(transfer, kTransferTimeout);
    } else {
        headers.erase("Accept-Encoding");
        auto transfer = std::make_shared<NmHttpServiceRequest>(method, url, headers, request->body, request);
        TrustStore store = trustStore();
        if (thread) id = thread->addSecureRequest(transfer, kTransferTimeout, store, certificateCheck, true);
    }
    request->serviceRequestId = id;
    if (id == 0) {
        request->onResponse(0, 400, NetworkRequest::kNoHeaders, base::DataBuffer(), RegistrationError, false,
                            NetworkTimings());
    }
}

void NetworkManager::loadLocal(const std::shared_ptr<NetworkRequest>& request) {
    const uint64_t started = base::Time::mono().ms();
    std::shared_ptr<NetworkHost> host = NetworkHost::get();
    std::string url = request->url;
    base::DataBuffer data;
    if (host->isLocalBackendUrl(request->url) && host->resolveLocalRequest(url, data)) {
        if (data.empty()) data = host->loadResource(url);
        if (data.empty()) {
            if (url != request->url) {
                request->url = url;
                createServiceRequest(request);
                if (request->flags & NetworkRequest::Synchronous) request->waitForServiceRequest();
                return;
            }
        } else {
            net::HttpHeaderList headers;
            const std::string type = host->mimeType(request->url);
            if (!type.empty()) headers.emplace_back("Content-Type", type);
            NetworkTimings timings;
            timings.valid = true;
            timings.transactionTime = static_cast<uint32_t>(base::Time::mono().ms() - started);
            request->onResponse(0, 200, headers, data, HttpError, false, timings);
            return;
        }
    }
    request->onResponse(0, 404, NetworkRequest::kNoHeaders, base::DataBuffer(), FileAccessError, false,
                        NetworkTimings());
}

bool NetworkManager::parseDataUrl(const std::string& url, std::string& mediaType, base::DataBuffer& body) {
    const size_t comma = url.find(',');
    if (comma == std::string::npos || url.size() < 5) return false;
    const std::string parameters = url.substr(5, comma - 5);
    std::string charset;
    bool base64 = false;
    mediaType.clear();
    size_t start = 0;
    for (bool first = true; start <= parameters.size(); first = false) {
        size_t end = parameters.find(';', start);
        if (end == std::string::npos) end = parameters.size();
        const std::string piece = parameters.substr(start, end - start);
        if (first) {
            mediaType = piece;
        } else if (piece == "base64") {
            base64 = true;
        } else if (piece.compare(0, 8, "charset=") == 0) {
            charset = piece;
        }
        start = end + 1;
    }
    if (mediaType.empty()) {
        mediaType = "text/plain";
        if (charset.empty()) charset = "charset=US-ASCII";
    }
    if (!charset.empty()) mediaType += "; " + charset;
    const base::DataBuffer encoded(url.data() + comma + 1, static_cast<int>(url.size() - comma - 1));
    body = encoded.decode(base64 ? base::DataBuffer::Base64 : base::DataBuffer::Percent);
    return true;
}

void NetworkManager::loadDataUrl(const std::shared_ptr<NetworkRequest>& request) {
    const uint64_t started = base::Time::mono().ms();
    std::string mediaType;
    base::DataBuffer body;
    if (!parseDataUrl(request->url, mediaType, body)) {
        request->onResponse(0, 404, NetworkRequest::kNoHeaders, base::DataBuffer(), DataUriError, false,
                            NetworkTimings());
        return;
    }
    net::HttpHeaderList headers{{"Content-Type", mediaType}};
    NetworkTimings timings;
    timings.valid = true;
    timings.transactionTime = static_cast<uint32_t>(base::Time::mono().ms() - started);
    request->onResponse(0, 200, headers, body, HttpError, false, timings);
}

NetworkManagerCompleteEvent::NetworkManagerCompleteEvent(const std::shared_ptr<NetworkRequest>& request,
                                                         int32_t source, int32_t networkError,
                                                         int32_t httpStatus,
                                                         const net::HttpHeaderList& headers,
                                                         const base::DataBuffer& body, int32_t errorCode,
                                                         bool cacheable, const NetworkTimings& timings)
    : m_request(request),
      m_source(source),
      m_networkError(networkError),
      m_httpStatus(httpStatus),
      m_headers(headers),
      m_body(body),
      m_errorCode(errorCode),
      m_cacheable(cacheable),
      m_timings(timings) {}

void NetworkManagerCompleteEvent::run() {
    if (std::shared_ptr<NetworkRequest> request = m_request.lock()) {
        request->respond(m_source, m_networkError, m_httpStatus, m_headers, m_body, m_errorCode, m_cacheable,
                         m_timings);
    }
}

std::string NetworkManagerCompleteEvent::describe() const {
    std::string text = "NetworkManagerCompleteEvent";
    if (std::shared_ptr<NetworkRequest> request = m_request.lock()) text += ": " + request->url;
    return text;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
