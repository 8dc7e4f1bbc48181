#ifndef QUORVEX_NET_HTTPSTREAM2_H
#define QUORVEX_NET_HTTPSTREAM2_H

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CertCache.h"
#include "CurlSocketWatch.h"
#include "HttpLib.h"
#include "IAsyncHttpClient.h"
#include "IHttpStream.h"
#include "MicroTime.h"
#include "Mutex.h"
#include "StrCaseComparisonFunc.h"

namespace quorvex {
namespace net {

// IHttpStream over libcurl: one private multi handle per stream, which keeps
// up to three connections for reuse. curl never resolves or connects by
// itself: each pass pins the host to 127.0.0.1 with a resolve entry, refuses
// curl's first socket, opens the connection with the stream's own
// asynchronous client (the runtime's DNS manager and connect time-outs) and
// hands curl the connected socket. One poll() over curl's, the client's and
// the DNS descriptors drives the whole request on the caller's thread.
// Redirects are followed by the stream itself, at most ten, http and https
// only and never from https to http. A response body is kept up to a limit:
// a larger one, stated or received, fails the request with -81 beneath
// ZVErr_NetworkError, as the service thread fails one. A failed request,
// whatever the scheme, leaves no body (none of what arrived stays), and
// status 0 unless a whole response came (a redirect refused).
class HttpStream2 : public IHttpStream {
public:
    // The body limit of a new stream.
    static const uint64_t DEFAULT_MAX_RESPONSE_BODY = 64 << 20;

    // What the TLS callbacks of the stream's connections need, copied from
    // the library when the stream is built.
    struct SslContextData {
        std::vector<X509*> caCertificates;
        std::shared_ptr<CertCache> validCertCache;
        std::shared_ptr<CertCache> errorCertCache;
        // Keeps the library's certificates alive while the stream uses them.
        std::shared_ptr<const HttpLib::Data> owner;
        // The end of the request under way (INFINITE: none): the revocation
        // checks of its handshakes must leave it time to finish.
        MicroTime requestDeadline = MicroTime::INFINITE;
    };

    // A stream on the published library (HttpLib::instance).
    static std::shared_ptr<IHttpStream> create();

    // lib may be null: no share handle and no trusted certificates.
    explicit HttpStream2(HttpLib* lib);
    ~HttpStream2() override;
    HttpStream2(const HttpStream2&) = delete;
    HttpStream2& operator=(const HttpStream2&) = delete;

    void abort() override;
    void perform(const Request& request) override;
    void reset() override;
    void setTimeout(int64_t ms) override { m_timeout = ms; }
    std::string getEffectiveUrl() override { return m_effectiveUrl; }
    std::string getServerAddress() override { return m_serverAddress; }
    int32_t getHttpStatus() override { return m_statusCode; }
    int64_t reservedQuery1() override { return 0; }
    int64_t reservedQuery2() override { return 0; }
    std::string getLocalAddress() override { return m_localAddress; }
    std::vector<std::string> getResponseHeader(const std::string& name) override;
    ZVErr getError() override { return m_error; }
    void setReceiveBufferSize(int32_t bytes) override { m_receiveBufferSize = bytes; }
    void disableCompression() override { m_acceptEncoding = false; }
    std::vector<uint8_t>& getResponseBody() override { return m_responseBody; }
    // The largest response body that later requests take, in bytes.
    void setMaxResponseBody(uint64_t bytes) { m_maxResponseBody = bytes; }

    // The OpenSSL ex-data index under which a TLS context carries its
    // stream's SslContextData; allocated once, on first use.
    static void initSslExIndex();
    static int sslExIndex();
    // curl's TLS-context callback: trusts the stream's CA certificates,
    // judges validity by the server-corrected clock and sends every
    // certificate of the chain through verifyCallback.
    static CURLcode sslContextCallback(CURL* easy, void* sslContext, void* data);
    // OpenSSL's verify callback: the certificate-status check decides. Its
    // revocation downloads end within half of what is left of the request's
    // time, failing softly (as for a responder that is down) when a
    // responder does not answer by then.
    static int verifyCallback(int preverify, X509_STORE_CTX* store);

private:
    enum SocketState { NO_SOCKET = 0, SOCKET_ASKED = 1, CONNECTING = 2, SOCKET_READY = 3 };
    enum PassEnd { FINISHED, REDIRECTED };
    struct Pass;

    PassEnd runPass(const Request& request, const MicroTime& deadline, int& redirects);
    PassEnd drivePass(Pass& pass, const MicroTime& deadline, int& redirects);
    void configureTemplate(CURL* handle, const Request& request, curl_slist* headers);
    bool addTransfer(Pass& pass);
    PassEnd followRedirect(int& redirects);
    // The asynchronous connect ended: hand its socket to a new transfer.
    bool takeConnection(Pass& pass);
    void setAseError(int code);
    void setCurlError(CURL* transfer, CURLcode code);
    // Ends a transfer whose body went beyond the limit.
    void refuseBody();
    uint32_t elapsedMs() const;

    static size_t headerCallback(char* data, size_t size, size_t count, void* stream);
    static size_t bodyCallback(char* data, size_t size, size_t count, void* stream);
    static curl_socket_t openSocketCallback(void* stream, curlsocktype purpose, curl_sockaddr* address);

    HttpLib* m_lib;
    int64_t m_timeout = 0;
    int32_t m_receiveBufferSize = 0;
    bool m_acceptEncoding = true;
    uint64_t m_maxResponseBody = DEFAULT_MAX_RESPONSE_BODY;
    // Of the current pass: whether it asked for HEAD, the status of the
    // response whose header is arriving, and whether its body went beyond
    // the limit.
    bool m_head = false;
    int m_headerStatus = 0;
    bool m_oversize = false;
    int m_socketState = NO_SOCKET;
    bool m_aborted = false;
    // Guards m_aborted and the creation of m_client; never held across curl
    // calls or waits.
    base::Mutex m_mutex{MutexRank_HttpStreamBuf, "HttpStreamBuf"};
    MicroTime m_startTime = MicroTime::INFINITE;
    CURLM* m_multi;
    CurlSocketWatch m_curlSockets;
    SslContextData m_sslData;
    std::shared_ptr<IAsyncHttpClient> m_client;
    std::shared_ptr<IAsyncHttpConnection> m_connection;
    int m_socket = -1;
    std::string m_effectiveUrl;
    std::string m_serverAddress;
    std::string m_localAddress;
    int32_t m_statusCode = 0;
    std::map<std::string, std::vector<std::string>, base::StrCaseComparisonFunc> m_responseHeaders;
    std::vector<uint8_t> m_responseBody;
    ZVErr m_error;
};

}  // namespace net
}  // namespace quorvex

#endif
