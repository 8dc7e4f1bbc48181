#include "HttpLib.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "HttpStream2.h"
#include "Log.h"
#include "OpenSSLLib.h"
#include "TraceArea.h"

namespace quorvex {
namespace net {

using base::Log;
using base::Mutex;
using crypto::OpenSSLLib;

namespace {

std::atomic<HttpLib*> g_instance{nullptr};

// The certificate blocks that the PEM reader takes, counted so that one that
// does not parse is noticed: the reader stops there without a word.
size_t certificateBlocks(const char* text, size_t length) {
    static const char* const kBegins[] = {"-----BEGIN CERTIFICATE-----", "-----BEGIN X509 CERTIFICATE-----"};
    const std::string all(text, length);
    size_t count = 0;
    for (const char* begin : kBegins) {
        for (size_t at = all.find(begin); at != std::string::npos; at = all.find(begin, at + 1)) ++count;
    }
    return count;
}

}  // namespace

HttpLib::Data::~Data() {
    for (X509* certificate : caCertificates) OpenSSLLib::freePemObject(certificate, OpenSSLLib::Certificates);
    caCertificates.clear();
    if (share) curl_share_cleanup(share);
}

HttpLib::~HttpLib() {
    m_data.reset();
    if (m_curlReady) curl_global_cleanup();
    m_errorCertCache.reset();
    m_validCertCache.reset();
}

ZVErr HttpLib::init(const char* pem, int32_t length) {
    // OpenSSL belongs to the crypto layer, which has set it up already.
    if (!m_curlReady) {
        if (curl_global_init(CURL_GLOBAL_WIN32) != CURLE_OK) return ZVErr_Internal;
        m_curlReady = true;
    }
    auto data = std::make_shared<Data>();
    m_data = data;

    std::vector<void*> read;
    if (pem != nullptr && length > 0) {
        const ZVErr result = OpenSSLLib::readPemObjects(pem, length, &read, OpenSSLLib::Certificates);
        for (void* certificate : read) data->caCertificates.push_back(static_cast<X509*>(certificate));
        if (!result.ok()) return result;
    }
    ZVErr outcome;
    const size_t blocks =
        pem != nullptr && length > 0 ? certificateBlocks(pem, static_cast<size_t>(length)) : 0;
    if (data->caCertificates.size() < blocks) {
        Log::warn(TRACE_HTTP, "CA certificate %zu of %zu does not parse; the rest are not read",
                  data->caCertificates.size() + 1, blocks);
        outcome = ZVErr_SSLFailure;
    }

    data->share = curl_share_init();
    if (data->share == nullptr ||
        curl_share_setopt(data->share, CURLSHOPT_LOCKFUNC, lockShareData) != CURLSHE_OK ||
        curl_share_setopt(data->share, CURLSHOPT_UNLOCKFUNC, unlockShareData) != CURLSHE_OK ||
        curl_share_setopt(data->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(data->share, CURLSHOPT_USERDATA, data.get()) != CURLSHE_OK) {
        return ZVErr_Internal;
    }
    HttpStream2::initSslExIndex();
    return outcome;
}

void HttpLib::lockShareData(CURL*, curl_lock_data kind, curl_lock_access, void* userData) {
    Data& data = *static_cast<Data*>(userData);
    std::shared_ptr<Mutex> mutex;
    {
        base::ScopedMutex lock(data.mutex);
        std::shared_ptr<Mutex>& entry = data.shareMutexes[kind];
        if (!entry) entry = std::make_shared<Mutex>(MutexRank_HttpLibDataShared, "HttpLibDataShared");
        mutex = entry;
    }
    const ZVErr result = mutex->lock();
    if (!result.ok()) {
        Log::warn(TRACE_HTTP, "Failed to acquire mutex for curl_lock_data %d; err = %s\n",
                  static_cast<int>(kind), result.toString().c_str());
    }
}

void HttpLib::unlockShareData(CURL*, curl_lock_data kind, void* userData) {
    Data& data = *static_cast<Data*>(userData);
    std::shared_ptr<Mutex> mutex;
    {
        base::ScopedMutex lock(data.mutex);
        const auto found = data.shareMutexes.find(kind);
        if (found != data.shareMutexes.end()) mutex = found->second;
    }
    if (!mutex) {
        Log::warn(TRACE_HTTP, "Attempt to release non-existent mutex for curl_lock_data %d\n",
                  static_cast<int>(kind));
        return;
    }
    const ZVErr result = mutex->unlock();
    if (!result.ok()) {
        Log::warn(TRACE_HTTP, "Failed to release mutex for curl_lock_data %d; err = %s\n",
                  static_cast<int>(kind), result.toString().c_str());
    }
}

void HttpLib::setInstance(HttpLib* lib) {
    g_instance = lib;
}

HttpLib* HttpLib::instance() {
    return g_instance;
}

}  // namespace net
}  // namespace quorvex
