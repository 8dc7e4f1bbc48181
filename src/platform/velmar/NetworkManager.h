#ifndef QUORVEX_VELMAR_NETWORKMANAGER_H
#define QUORVEX_VELMAR_NETWORKMANAGER_H

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "HttpHeaderMap.h"
#include "HttpServiceThread.h"
#include "Mutex.h"
#include "NetworkRequest.h"
#include "ReadWriteLock.h"
#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

// The certificates https transfers trust; freed with the last holder.
typedef net::HttpServiceThread::Certificates TrustStore;

// The UI engine's HTTP request manager: the requests under way, the
// "VELMAR_NETWORK" service thread, the cookie jar, the request-header
// defaults and the trust store. One per UI application.
class NetworkManager : public std::enable_shared_from_this<NetworkManager> {
public:
    class CookieManager;

    // Starts the service thread.
    NetworkManager();
    ~NetworkManager();

    // The process's manager (the one the application holds), or null.
    static std::shared_ptr<NetworkManager> instance();
    static void setInstance(const std::shared_ptr<NetworkManager>& manager);

    void fetch(const std::shared_ptr<NetworkRequest>& request);
    void start(const std::shared_ptr<NetworkRequest>& request);
    bool begin(const std::shared_ptr<NetworkRequest>& request);
    bool remove(const std::shared_ptr<NetworkRequest>& request);
    void abort(const std::shared_ptr<NetworkRequest>& request);
    void abortAll();
    void shutdown();
    // "Cookie" and "Referer" for the URL (and the automatic cache-control
    // header under "testDiskCache").
    void prepareHeaders(const std::string& url, net::HttpHeaderMap& headers);
    void setTrustStore(const base::DataBuffer& pem);
    TrustStore trustStore();
    void setUserAgent(const std::string& text);
    std::string userAgent();
    void setAcceptLanguage(const std::string& text);
    std::string acceptLanguage();
    void dump();
    std::shared_ptr<CookieManager> cookieManager() const { return m_cookieManager; }
    size_t activeCount();

    // The "Referer" for a request to the URL: the current location, or only
    // its origin when the request goes to another origin.
    static std::string referer(const std::string& url);

    // The automatic cache-control header of "testDiskCache": URLs under the
    // service's API origin get none, URLs on its cookie domain get one.
    static inline std::string serviceApiOrigin;
    static inline std::string serviceCookieDomain;

    // The cache key of a request (CacheControl.h).
    base::DataBuffer cacheKey(const std::string& url, const net::HttpHeaderMap& headers, int32_t operation,
                              const base::DataBuffer& body);

    // The service thread (NmHttpServiceRequest).
    int startServiceThread();
    void stopServiceThread();
    void createServiceRequest(const std::shared_ptr<NetworkRequest>& request);
    std::shared_ptr<net::HttpServiceThread> serviceThread();

    // Local answers.
    void loadLocal(const std::shared_ptr<NetworkRequest>& request);
    void loadDataUrl(const std::shared_ptr<NetworkRequest>& request);
    // The media type (with its charset) and the decoded bytes of a "data:"
    // URL (RFC 2397); false without a comma.
    static bool parseDataUrl(const std::string& url, std::string& mediaType, base::DataBuffer& body);

private:
    bool m_enabled = true;
    base::Mutex m_mutex;
    std::shared_ptr<CookieManager> m_cookieManager;
    std::set<std::shared_ptr<NetworkRequest>> m_activeRequests;
    base::Mutex m_headerMutex;
    std::string m_userAgent;
    std::string m_acceptLanguage;
    TrustStore m_trustStore;
    base::ReadWriteLock m_trustStoreLock;
    base::Mutex m_threadMutex;
    std::shared_ptr<net::HttpServiceThread> m_serviceThread;
};

// Carries one result to the UI thread.
class NetworkManagerCompleteEvent : public VelmarEvent {
public:
    NetworkManagerCompleteEvent(const std::shared_ptr<NetworkRequest>& request, int32_t source,
                                int32_t networkError, int32_t httpStatus, const net::HttpHeaderList& headers,
                                const base::DataBuffer& body, int32_t errorCode, bool cacheable,
                                const NetworkTimings& timings);
    void run() override;
    std::string describe() const override;

private:
    std::weak_ptr<NetworkRequest> m_request;
    int32_t m_source;
    int32_t m_networkError;
    int32_t m_httpStatus;
    net::HttpHeaderList m_headers;
    base::DataBuffer m_body;
    int32_t m_errorCode;
    bool m_cacheable;
    NetworkTimings m_timings;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
