#ifndef QUORVEX_NET_HTTPLIB_H
#define QUORVEX_NET_HTTPLIB_H

#include <curl/curl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "CertCache.h"
#include "Mutex.h"
#include "ZVErr.h"

namespace quorvex {
namespace net {

// The process-wide state of every curl-based HTTP stream: curl's global
// set-up, one share handle through which the streams share curl's DNS
// cache, the CA certificates that TLS connections trust, the two
// certificate-status caches and the peer-verification flag. The core
// library owns the one instance: it builds it, calls init, publishes it with
// setInstance and destroys it at shutdown, after every stream.
class HttpLib {
public:
    // Streams hold it while they use its certificates and share handle.
    struct Data {
        Data() = default;
        // Frees the certificates, then the share handle.
        ~Data();
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;

        std::vector<X509*> caCertificates;
        CURLSH* share = nullptr;
        // Guards shareMutexes only; never held together with one of them.
        base::Mutex mutex{MutexRank_HttpLibData, "HttpLibData"};
        // One per curl lock-data kind, made on its first lock.
        std::map<int, std::shared_ptr<base::Mutex>> shareMutexes;
    };

    HttpLib() = default;
    ~HttpLib();
    HttpLib(const HttpLib&) = delete;
    HttpLib& operator=(const HttpLib&) = delete;

    // Sets curl up (without its TLS set-up, which the crypto layer owns),
    // reads the CA certificates of the PEM text and creates the share
    // handle. ZVErr_Internal when curl or the share handle fails;
    // ZVErr_SSLFailure when the text cannot be read, or when a certificate
    // block of it does not parse (the certificates before it are kept and
    // the rest of the set-up still runs). Call once, before any stream.
    ZVErr init(const char* pem, int32_t length);

    // Streams take copies when they are built; later changes reach only
    // streams built afterwards. Set during start-up, without a lock.
    void setValidCertCache(const std::shared_ptr<CertCache>& cache) { m_validCertCache = cache; }
    void setErrorCertCache(const std::shared_ptr<CertCache>& cache) { m_errorCertCache = cache; }
    std::shared_ptr<CertCache> getValidCertCache() const { return m_validCertCache; }
    std::shared_ptr<CertCache> getErrorCertCache() const { return m_errorCertCache; }
    // Read by streams at every request, logged when 0: peers and host names
    // are verified whatever it says.
    void setSslPeerVerification(int32_t flag) { m_sslPeerVerification = flag; }
    int32_t getSslPeerVerification() const { return m_sslPeerVerification; }
    // Empty until init has set curl up.
    std::shared_ptr<Data> getData() const { return m_data; }

    // curl's share callbacks; the user pointer is the Data. The access mode
    // is ignored: every lock is exclusive.
    static void lockShareData(CURL* handle, curl_lock_data kind, curl_lock_access access, void* data);
    static void unlockShareData(CURL* handle, curl_lock_data kind, void* data);

    // The published instance, not owned; null before and after the core
    // library's lifetime.
    static void setInstance(HttpLib* lib);
    static HttpLib* instance();

private:
    std::shared_ptr<Data> m_data;
    std::shared_ptr<CertCache> m_validCertCache;
    std::shared_ptr<CertCache> m_errorCertCache;
    int32_t m_sslPeerVerification = 1;
    bool m_curlReady = false;
};

}  // namespace net
}  // namespace quorvex

#endif
