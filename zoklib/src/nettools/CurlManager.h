#ifndef QUORVEX_NETTOOLS_CURLMANAGER_H
#define QUORVEX_NETTOOLS_CURLMANAGER_H

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MicroTime.h"
#include "ReadWriteLock.h"

namespace quorvex {
namespace nettools {

// Runs one HTTP GET to its end on the calling thread: the runtime's
// asynchronous client opens the connection, curl performs the request over
// it, trusting only the request's certificates, with every certificate of a
// server chain going through the application's certificate-status check
// (IZokApplication: the tools sit below the application that owns them).
class CurlManager {
public:
    class Request {
    public:
        // Loads the application's trust anchors (networkTrustAnchors: the
        // "trustStore" property of the system services when the updatable
        // trust store is on and it is not empty, else the "ui-cert" file).
        Request(const std::string& url, int32_t connectTimeout, int32_t dataTimeout);
        virtual ~Request();
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;
        virtual bool valid() const { return true; }

        // Replaces the trust anchors with the certificates of the PEM text.
        void setCertificates(const std::string& pem);

        std::string url;
        int32_t connectTimeout;  // milliseconds
        int32_t dataTimeout;     // seconds, the whole transfer
        std::vector<X509*> certificates;
        base::ReadWriteLock lock;
        int32_t result = 0;  // network error code; 11/12 for status rejections
        std::string body;
        std::vector<std::string> headers;
        int32_t socket = -1;
        // When curl gives up on the TLS handshake, which its connect time
        // and the whole transfer's time both bound (INFINITE: neither).
        net::MicroTime handshakeEnd = net::MicroTime::INFINITE;
    };

    CurlManager();
    // 7 when the pre-connection failed, 2 without an easy handle, else the
    // transfer's curl code; the outcome for callers is request.result.
    int32_t perform(Request& request);
    CURLcode lastCurlCode() const { return m_lastCurlCode; }

    static size_t curlHeaderCallback(char* data, size_t size, size_t count, void* request);
    static size_t curlWriteCallback(char* data, size_t size, size_t count, void* request);
    static size_t curlDiscardCallback(char* data, size_t size, size_t count, void* user);
    static curl_socket_t curlOpenSocketCallback(void* request, curlsocktype purpose, curl_sockaddr* address);
    static int curlSockOptCallback(void* user, curl_socket_t socket, curlsocktype purpose);
    static CURLcode curlSSLCallback(CURL* easy, void* context, void* request);
    static int curlVerifyCallback(int preverify, X509_STORE_CTX* store);

private:
    CURLcode m_lastCurlCode = CURLE_OK;
};

}  // namespace nettools
}  // namespace quorvex

#endif
