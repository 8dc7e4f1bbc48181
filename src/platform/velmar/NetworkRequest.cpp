#include "NetworkRequest.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>
#include <set>

#include "CacheControl.h"
#include "Configuration.h"
#include "CookieManager.h"
#include "Instrumentation.h"
#include "Log.h"
#include "NetworkDiskCache.h"
#include "NetworkHost.h"
#include "NetworkManager.h"
#include "ScriptWatchdog.h"
#include "StringFormatter.h"
#include "TraceArea.h"
#include "VelmarEntry.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// How often a synchronous fetch looks whether a quit was asked.
constexpr uint64_t kQuitLookMs = 100;

// The synchronous waits in progress, each on its own thread's stack, so
// that a quit from another thread can release them.
struct SynchronousWait {
    std::weak_ptr<net::HttpServiceThread> thread;
    uint32_t id = 0;
    net::AseUrl url;
};

std::mutex& synchronousWaitsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<SynchronousWait*>& synchronousWaits() {
    static std::set<SynchronousWait*> waits;
    return waits;
}

// Lists one wait for as long as it is in scope.
class ListedWait {
public:
    ListedWait(const std::shared_ptr<net::HttpServiceThread>& thread, uint32_t id, const net::AseUrl& url) {
        m_wait.thread = thread;
        m_wait.id = id;
        m_wait.url = url;
        std::lock_guard<std::mutex> lock(synchronousWaitsMutex());
        synchronousWaits().insert(&m_wait);
    }
    ~ListedWait() {
        std::lock_guard<std::mutex> lock(synchronousWaitsMutex());
        synchronousWaits().erase(&m_wait);
    }
    ListedWait(const ListedWait&) = delete;
    ListedWait& operator=(const ListedWait&) = delete;

private:
    SynchronousWait m_wait;
};

std::string instrumentationName(const NetworkRequest* request) {
    char text[64];
    std::snprintf(text, sizeof text, "%s/%p", "velmar.request", static_cast<const void*>(request));
    return text;
}

const char* sourceName(int32_t source) {
    switch (source) {
        case NetworkRequest::FromDisk:
            return "disk";
        case NetworkRequest::FromRefresh:
            return "refresh";
        default:
            return "network";
    }
}

}  // namespace

const char* networkRequestErrorName(int32_t code) {
    static const char* const names[] = {"Pending",
                                        "HttpError",
                                        "NotSecureError",
                                        "FileAccessError",
                                        "DataUriError",
                                        "DnsError",
                                        "ConnectError",
                                        "TimeoutError",
                                        "SslHandshakeError",
                                        "SslCaCertError",
                                        "SslCaCertFileError",
                                        "CertStatusError",
                                        "SendError",
                                        "RecvError",
                                        "",
                                        "",
                                        "NetworkError"};
    if (code < 0 || code > NetworkError) return "";
    return names[code];
}

const net::HttpHeaderList NetworkRequest::kNoHeaders;

NetworkRequest::NetworkRequest(const std::string& requestUrl, const base::DataBuffer& key, int32_t op,
                               uint32_t requestFlags)
    : flags(requestFlags), operation(op), cacheKey(key) {
    requestedUrl = resolveUrl(NetworkHost::get()->currentLocation(), requestUrl);
    url = requestedUrl;
    chainOrigin = urlOrigin(url);
}

NetworkRequest::~NetworkRequest() {
    cancelServiceRequest();
}

void NetworkRequest::respond(int32_t answerSource, int32_t networkError, int32_t status,
                             const net::HttpHeaderList& answerHeaders, const base::DataBuffer& responseData,
                             int32_t code, bool cacheable, const NetworkTimings& answerTimings) {
    std::shared_ptr<NetworkHost> host = NetworkHost::get();
    if (!(flags & CompleteOnCaller) && !host->isUiThread()) {
        host->sendEvent(std::make_shared<NetworkManagerCompleteEvent>(
            shared_from_this(), answerSource, networkError, status, answerHeaders, responseData, code,
            cacheable, answerTimings));
        return;
    }
    source = answerSource;
    onResponse(networkError, status, answerHeaders, responseData, code, cacheable, answerTimings);
}

void NetworkRequest::onResponse(int32_t networkError, int32_t status,
                                const net::HttpHeaderList& answerHeaders,
                                const base::DataBuffer& responseData, int32_t code, bool cacheable,
                                const NetworkTimings& answerTimings) {
    std::shared_ptr<NetworkHost> host = NetworkHost::get();
    if (!(flags & CompleteOnCaller) && !host->isUiThread()) {
        respond(source, networkError, status, answerHeaders, responseData, code, cacheable, answerTimings);
        return;
    }
    // The owner may drop its last reference in finished(); keep the request
    // alive until this answer has been handled.
    std::shared_ptr<NetworkRequest> self = shared_from_this();
    const std::string name = instrumentationName(this);
    {
        base::Variant::StringMap tag;
        tag["status"] = base::Variant(status);
        tag["bytes"] = base::Variant(responseData.size());
        tag["type"] = base::Variant(headerValue("Content-Type", answerHeaders));
        zoklog::Instrumentation::intervalTag(name, base::Variant(std::move(tag)));
        if (answerTimings.valid) {
            base::Variant::StringMap times;
            times["dnsTime"] = base::Variant(static_cast<long long>(answerTimings.dnsTime));
            times["connectTime"] = base::Variant(static_cast<long long>(answerTimings.connectTime));
            times["transactionTime"] = base::Variant(static_cast<long long>(answerTimings.transactionTime));
            zoklog::Instrumentation::intervalTag(name, base::Variant(std::move(times)));
        }
    }
    timings = answerTimings;
    responseHeaders = answerHeaders;
    responseBody = responseData;
    httpStatus = status;
    if (errorCode != CertStatusError) errorCode = code;

    std::shared_ptr<NetworkManager> manager = NetworkManager::instance();
    if (manager) {
        bool changed = false;
        for (const auto& header : answerHeaders) {
            if (header.second.empty() || strcasecmp(header.first.c_str(), "Set-Cookie") != 0) continue;
            if (manager->cookieManager()->parseSetCookie(url, header.second)) changed = true;
        }
        if (changed) host->cookieChanged();
    }
    if (status >= 400) cacheable = false;

    if (status >= 300 && status <= 399 && status != 304) {
        const std::string location = headerValue("Location", answerHeaders);
        if (location.empty()) {
            base::Log::error(TRACE_VELMAR_NETWORK, "Got redirect without location header: %s", url.c_str());
            cacheable = false;
        } else if (++redirectCount > 9) {
            base::Log::warn(TRACE_VELMAR_NETWORK, "Request failed: too many redirects: %s", url.c_str());
            cacheable = false;
        } else if (manager) {
            const std::string target = resolveUrl(url, location);
            net::AseUrl from(url);
            net::AseUrl to(target);
            // A chain that started over https never continues in the clear.
            if (from.isHttps() && to.isValid() && to.isHttp()) {
                base::Log::error(TRACE_VELMAR_NETWORK, "Refused redirect from https to http: %s",
                                 url.c_str());
                cacheable = false;
            } else {
                base::Variant::StringMap end;
                end["source"] = base::Variant(sourceName(source));
                zoklog::Instrumentation::intervalEnd(name, base::Variant(std::move(end)),
                                                     base::Time::monoMS());
                if (cacheable) NetworkDiskCache::write(status, self);
                manager->remove(self);
                const std::string previousOrigin = urlOrigin(url);
                url = target;
                if (urlOrigin(url) != previousOrigin) {
                    // Credentials the caller gave for one origin stay there.
                    headers.erase("Authorization");
                    headers.erase("Proxy-Authorization");
                }
                clearResponse();
                manager->prepareHeaders(url, headers);
                cacheKey = manager->cacheKey(url, headers, operation, body);
                const bool synchronous = flags & Synchronous;
                flags &= ~Synchronous;
                manager->fetch(self);
                if (synchronous) flags |= Synchronous;
                return;
            }
        }
    }

    redirectCount = 0;
    finished(networkError, status);
    zoklog::Instrumentation::intervalEnd(name, base::Variant(), base::Time::monoMS());
    if (cacheable) NetworkDiskCache::write(status, self);
    if (status > 399) {
        base::Log::warn(TRACE_VELMAR_NETWORK, "Request failed[%d]: (%s) [%d] [%d]", status, url.c_str(),
                        responseBody.size(), networkError);
    }
    if (manager) manager->remove(self);
}

uint32_t NetworkRequest::cacheFlags() const {
    if (flags & NoDiskCache) return CacheNoDisk;
    const CacheControl control = evaluateCacheControl(*this);
    uint32_t result = control.flags;
    if (!NetworkDiskCache::available()) result &= ~CacheDisk;
    if (control.expiry.ms() == 0 && !responseHeaders.empty()) result &= ~CacheDisk;
    if (control.expiry.ms() != 0 && base::Time::now() > control.expiry) result &= ~CacheDisk;
    return result;
}

void NetworkRequest::finished(int32_t, int32_t) {}

base::Time NetworkRequest::cacheExpiry() const {
    return evaluateCacheControl(*this).expiry;
}

long NetworkRequest::cachePriority() const {
    return evaluateCacheControl(*this).priority;
}

long NetworkRequest::refreshDelay() const {
    return evaluateCacheControl(*this).refresh;
}

void NetworkRequest::clearResponse() {
    responseHeaders.clear();
    responseBody.reset();
}

void NetworkRequest::reset() {
    clearResponse();
    cancelServiceRequest();
}

void NetworkRequest::cancelServiceRequest() {
    if (serviceRequestId == 0 || transferCompleted) return;
    std::shared_ptr<NetworkManager> manager = NetworkManager::instance();
    std::shared_ptr<net::HttpServiceThread> thread = manager ? manager->serviceThread() : nullptr;
    if (thread) thread->cancelRequest(serviceRequestId, net::AseUrl(url));
}

void NetworkRequest::abortServiceRequest() {
    if (serviceRequestId == 0) return;
    std::shared_ptr<NetworkManager> manager = NetworkManager::instance();
    std::shared_ptr<net::HttpServiceThread> thread = manager ? manager->serviceThread() : nullptr;
    if (thread) thread->cancelRequest(serviceRequestId, parsedUrl);
}

void NetworkRequest::waitForServiceRequest() {
    std::shared_ptr<NetworkManager> manager = NetworkManager::instance();
    std::shared_ptr<net::HttpServiceThread> thread = manager ? manager->serviceThread() : nullptr;
    if (!thread) return;
    // A script that waits here is still running: the wait counts toward
    // its time limit, and ends with the fetch when the limit passes.
    ScriptWatchdog* watchdog = ScriptWatchdog::ofThisThread();
    double deadline = std::numeric_limits<double>::infinity();
    if (watchdog && !watchdog->mayWait(deadline)) {
        abortServiceRequest();
        return;
    }
    uint32_t waited = 0;
    do {
        const uint32_t id = serviceRequestId;
        if (id == 0 || id == waited) break;
        waited = id;
        // A server that never answers would hold the page's script, and
        // with it a quit: a quit gives up the wait and its transfer at once
        // (releaseSynchronousWaits), and the wait looks at it between
        // slices too.
        ListedWait listed(thread, id, parsedUrl);
        if (::velmarQuitRequested()) return;
        for (;;) {
            const double left = deadline - ScriptWatchdog::now();
            if (left <= 0) {
                abortServiceRequest();
                watchdog->waited(true);
                return;
            }
            const uint64_t slice =
                left * 1000 < kQuitLookMs ? static_cast<uint64_t>(left * 1000) + 1 : kQuitLookMs;
            if (thread->waitForRequest(id, parsedUrl, base::Time(slice))) break;
            if (::velmarQuitRequested() || !thread->isRunning()) return;
        }
    } while (redirectCount > 0);
    if (watchdog) watchdog->waited(false);
}

void NetworkRequest::releaseSynchronousWaits() {
    std::lock_guard<std::mutex> lock(synchronousWaitsMutex());
    for (SynchronousWait* wait : synchronousWaits())
        if (std::shared_ptr<net::HttpServiceThread> thread = wait->thread.lock())
            thread->cancelRequest(wait->id, wait->url);
}

std::string resolveUrl(const std::string& baseText, const std::string& reference) {
    net::AseUrl parsed(reference);
    if (!reference.empty() && parsed.isValid() && !parsed.getScheme().empty()) return reference;
    if (reference.empty()) {
        return base::Configuration::fileUrl(base::Configuration::dataPath);
    }
    net::AseUrl baseUrl(baseText);
    std::string result;
    const std::string scheme = baseUrl.getScheme();
    if (!scheme.empty()) result = scheme + ":";
    if (reference.compare(0, 2, "//") == 0) return result + reference;
    const std::string authority = baseUrl.getAuthority();
    if (!authority.empty()) result += "//" + authority;
    if (reference[0] == '/') return result + reference;
    std::string path = baseUrl.getPath();
    if (path.empty() && !authority.empty()) path = "/";
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.erase(slash + 1);
    return result + path + reference;
}

std::string headerValue(const std::string& name, const net::HttpHeaderList& headers) {
    std::string result;
    for (const auto& header : headers) {
        if (header.second.empty() || header.first.size() < name.size()) continue;
        if (strncasecmp(header.first.c_str(), name.c_str(), name.size()) != 0) continue;
        if (header.first == "Cookie" && !result.empty()) {
            result += "; " + header.second;
        } else {
            result = header.second;
        }
    }
    return result;
}

std::string urlOrigin(const std::string& text) {
    net::AseUrl parsed(text);
    if (!parsed.isValid() || parsed.getHost().empty()) return std::string();
    std::string origin =
        parsed.getScheme() + "://" + parsed.getHost() + ":" + std::to_string(parsed.getPort());
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return origin;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
