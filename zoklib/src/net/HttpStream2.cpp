#include "HttpStream2.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "AseErrorCode.h"
#include "AseUrl.h"
#include "AsyncHttpSocketClient.h"
#include "CertStatus.h"
#include "CurlError.h"
#include "CurlHeaderLine.h"
#include "CurlResultCodes.h"
#include "CurlTransferSetup.h"
#include "IpConnectivityManager.h"
#include "Log.h"
#include "Time.h"
#include "TraceArea.h"
#include "ZVError.h"

namespace quorvex {
namespace net {

using base::Log;
using base::ScopedMutex;

namespace {

const int kMaxRedirects = 10;
const long kMaxCachedConnections = 3;
const long kDnsCacheSeconds = 7200;
const MicroTime kIdleWait(1000000);

std::once_flag g_sslExIndexOnce;
int g_sslExIndex = -1;

}  // namespace

// The curl handles of one pass: a template with the request's options and
// the duplicate that transfers; both go at the end of the pass.
struct HttpStream2::Pass {
    CURL* handle = nullptr;
    CURL* transfer = nullptr;
    curl_slist* resolve = nullptr;
    CURLM* multi = nullptr;

    ~Pass() {
        dropTransfer();
        curl_slist_free_all(resolve);
        if (handle) curl_easy_cleanup(handle);
    }
    void dropTransfer() {
        if (!transfer) return;
        curl_multi_remove_handle(multi, transfer);
        curl_easy_cleanup(transfer);
        transfer = nullptr;
    }
};

std::shared_ptr<IHttpStream> HttpStream2::create() {
    return std::make_shared<HttpStream2>(HttpLib::instance());
}

HttpStream2::HttpStream2(HttpLib* lib) : m_lib(lib), m_multi(curl_multi_init()) {
    if (lib) {
        const std::shared_ptr<HttpLib::Data> data = lib->getData();
        if (data) m_sslData.caCertificates = data->caCertificates;
        m_sslData.owner = data;
        m_sslData.validCertCache = lib->getValidCertCache();
        m_sslData.errorCertCache = lib->getErrorCertCache();
    }
    initSslExIndex();
    m_curlSockets.attach(m_multi);
    if (m_multi) {
        curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, 0L);
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
    }
}

HttpStream2::~HttpStream2() {
    if (m_connection && m_client) m_client->closeConnection(m_connection);
    if (m_client) m_client->deinit();
    if (m_multi) curl_multi_cleanup(m_multi);
    if (m_socket >= 0) close(m_socket);
}

void HttpStream2::abort() {
    ScopedMutex lock(m_mutex);
    if (m_aborted) return;
    m_aborted = true;
    if (m_client) m_client->wake();
}

void HttpStream2::reset() {
    m_error = ZVErr();
    m_statusCode = 0;
    m_responseHeaders.clear();
    if (m_connection) m_client->closeConnection(m_connection);
    m_connection.reset();
    m_responseBody.clear();
    if (m_socket >= 0) close(m_socket);
    m_socket = -1;
    ScopedMutex lock(m_mutex);
    m_aborted = false;
}

std::vector<std::string> HttpStream2::getResponseHeader(const std::string& name) {
    const auto found = m_responseHeaders.find(name);
    return found == m_responseHeaders.end() ? std::vector<std::string>() : found->second;
}

void HttpStream2::perform(const Request& request) {
    m_statusCode = 0;
    {
        ScopedMutex lock(m_mutex);
        if (m_aborted) {
            m_error.push(ZVErr_Aborted);
            return;
        }
        if (!m_client) {
            std::shared_ptr<IAsyncHttpClient> client;
            const int created = AsyncHttpSocketClient::create(client, IpConnectivityManager::instance(),
                                                              asyncHttpListener(), nullptr, nullptr);
            if (created != 0) {
                setAseError(created);
                return;
            }
            const int initialised = client->init();
            if (initialised != 0) {
                setAseError(initialised);
                return;
            }
            m_client = client;
        }
    }
    m_startTime = MicroTime::now();
    // Counted from the next whole millisecond: the clock reads rounded down.
    const MicroTime deadline =
        m_timeout > 0
            ? MicroTime(static_cast<int64_t>(base::Time::monoDeadlineMS(static_cast<uint64_t>(m_timeout))) *
                        1000)
            : MicroTime::INFINITE;
    m_effectiveUrl = request.url;
    m_error = ZVErr();
    m_socketState = NO_SOCKET;
    m_sslData.requestDeadline = deadline;
    if (m_lib && m_lib->getSslPeerVerification() == 0) {
        Log::warn(TRACE_SSL, "sslPeerVerification is 0: ignored, peers and host names are verified");
    }
    int redirects = 0;
    while (runPass(request, deadline, redirects) == REDIRECTED) {
    }
    // A failed request hands over no body: the bytes of one that broke off,
    // or of one refused, are no response. The status stays that of the last
    // whole response (a redirect refused), 0 when none came.
    if (!m_error.ok()) std::vector<uint8_t>().swap(m_responseBody);
}

void HttpStream2::configureTemplate(CURL* handle, const Request& request, curl_slist* headers) {
    const std::shared_ptr<HttpLib::Data> data = m_lib ? m_lib->getData() : nullptr;
    if (data && data->share) curl_easy_setopt(handle, CURLOPT_SHARE, data->share);
    CurlTransferSetup::setCommonOptions(handle, openSocketCallback, this, sslContextCallback, &m_sslData);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, bodyCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, kDnsCacheSeconds);
    if (m_acceptEncoding) curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_URL, m_effectiveUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (request.method == POST) {
        // Never null: curl would read the body from standard input.
        static const char kEmpty[] = "";
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS,
                         request.body.empty() ? kEmpty : reinterpret_cast<const char*>(request.body.data()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    } else if (request.method == HEAD) {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    }
}

HttpStream2::PassEnd HttpStream2::runPass(const Request& request, const MicroTime& deadline, int& redirects) {
    m_statusCode = 0;
    m_responseHeaders.clear();
    m_connection.reset();
    m_responseBody.clear();
    m_socket = -1;
    m_head = request.method == HEAD;
    m_headerStatus = 0;
    m_oversize = false;

    curl_slist* headers = nullptr;
    for (const std::string& line : request.headers) headers = curl_slist_append(headers, line.c_str());
    // No 100-continue round trip before a body.
    headers = curl_slist_append(headers, "Expect:");

    PassEnd end = FINISHED;
    {
        Pass pass;
        pass.multi = m_multi;
        pass.handle = m_multi ? curl_easy_init() : nullptr;
        if (!pass.handle) {
            m_error = ZVErr();
            m_error.pushError(std::make_shared<CurlError>(CURLE_FAILED_INIT)).push(ZVErr_Internal);
        } else {
            configureTemplate(pass.handle, request, headers);
            const AseUrl url(m_effectiveUrl);
            if (url.isValid())
                pass.resolve = curl_slist_append(nullptr, CurlTransferSetup::resolveEntry(url).c_str());
            if (addTransfer(pass)) {
                end = drivePass(pass, deadline, redirects);
            } else {
                m_error = ZVErr();
                m_error.pushError(std::make_shared<CurlError>(CURLE_FAILED_INIT)).push(ZVErr_Internal);
            }
        }
    }
    if (m_socket >= 0) close(m_socket);
    m_socket = -1;
    if (m_connection) m_client->closeConnection(m_connection);
    m_connection.reset();
    curl_slist_free_all(headers);
    return end;
}

bool HttpStream2::addTransfer(Pass& pass) {
    pass.transfer = curl_easy_duphandle(pass.handle);
    if (!pass.transfer) return false;
    if (pass.resolve) curl_easy_setopt(pass.transfer, CURLOPT_RESOLVE, pass.resolve);
    if (curl_multi_add_handle(m_multi, pass.transfer) != CURLM_OK) {
        curl_easy_cleanup(pass.transfer);
        pass.transfer = nullptr;
        return false;
    }
    return true;
}

HttpStream2::PassEnd HttpStream2::drivePass(Pass& pass, const MicroTime& deadline, int& redirects) {
    std::vector<std::shared_ptr<IAsyncHttpConnection>> ready;
    // What the last wait saw of curl's sockets.
    std::vector<pollfd> seen;
    for (;;) {
        const CURLMcode performed = m_curlSockets.perform(seen);
        bool aborted;
        {
            ScopedMutex lock(m_mutex);
            aborted = m_aborted;
        }
        if (aborted) {
            m_error.push(ZVErr_Aborted);
            return FINISHED;
        }
        if (performed == CURLM_CALL_MULTI_PERFORM) continue;
        if (performed != CURLM_OK) {
            m_error = ZVErr();
            m_error.pushError(std::make_shared<CurlError>(performed)).push(ZVErr_Internal);
            return FINISHED;
        }

        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            if (m_socketState == SOCKET_ASKED) {
                // curl wanted a socket: the stream's client connects instead.
                const AseUrl url(m_effectiveUrl);
                if (!url.isValid()) {
                    setAseError(AS_BAD_URL);
                    return FINISHED;
                }
                const int opened = m_client->openConnection(url.getHost(), url.getPort(), m_receiveBufferSize,
                                                            nullptr, m_connection);
                if (opened != 0 && opened != AS_IN_PROGRESS) {
                    setAseError(opened);
                    return FINISHED;
                }
                m_socketState = CONNECTING;
                pass.dropTransfer();
                break;
            }
            const CURLcode result = message->data.result;
            if (m_oversize) {
                refuseBody();
                return FINISHED;
            }
            if (result != CURLE_OK) {
                setCurlError(pass.transfer, result);
                return FINISHED;
            }
            long status = 0;
            curl_easy_getinfo(pass.transfer, CURLINFO_RESPONSE_CODE, &status);
            m_statusCode = static_cast<int32_t>(status);
            // A 304 answers a conditional request: it is final.
            if (m_statusCode < 300 || m_statusCode > 399 || m_statusCode == 304) return FINISHED;
            return followRedirect(redirects);
        }

        // One wait over curl's descriptors, the connection and the DNS
        // client, bounded by curl's timers and the deadline.
        long curlTimeout = -1;
        curl_multi_timeout(m_multi, &curlTimeout);
        MicroTime wait = curlTimeout < 0 ? MicroTime::INFINITE : MicroTime(curlTimeout * 1000);
        const MicroTime remaining = deadline.isInfinite() ? MicroTime::INFINITE : deadline - MicroTime::now();
        if (remaining < wait) wait = remaining;
        if (wait.isInfinite()) wait = kIdleWait;
        std::vector<pollfd> watched;
        m_curlSockets.addDescriptors(watched);
        m_client->setExternalDescriptors(watched);
        const int woken = m_client->wait(ready, wait);
        seen = m_client->getExternalDescriptors();

        if ((woken & IAsyncHttpClient::READY) && m_connection) {
            m_connection->takeEvent();
            if (!takeConnection(pass)) return FINISHED;
        }
        if (woken & IAsyncHttpClient::WAKE) {
            const int consumed = m_client->consumeWake();
            if (consumed != 0) {
                setAseError(consumed);
                return FINISHED;
            }
        }
        if (!(MicroTime::now() < deadline)) {
            setAseError(AS_CURL_TIMEOUT);
            return FINISHED;
        }
    }
}

bool HttpStream2::takeConnection(Pass& pass) {
    const int state = m_connection->getState();
    if (state == CONNECTION_CREATED || state == CONNECTION_CONNECTING) return true;
    if (state != CONNECTION_IDLE) {
        setAseError(m_connection->getErrorCode());
        m_client->closeConnection(m_connection);
        m_connection.reset();
        return false;
    }
    m_serverAddress = m_connection->getRemoteAddress();
    m_localAddress = m_connection->getLocalAddress();
    m_socket = m_connection->releaseSocket();
    m_client->closeConnection(m_connection);
    m_connection.reset();
    if (!addTransfer(pass)) {
        m_error = ZVErr();
        m_error.pushError(std::make_shared<CurlError>(CURLE_FAILED_INIT)).push(ZVErr_Internal);
        return false;
    }
    m_socketState = SOCKET_READY;
    return true;
}

HttpStream2::PassEnd HttpStream2::followRedirect(int& redirects) {
    if (++redirects > kMaxRedirects) {
        setAseError(AS_TOO_MANY_REDIRECTS);
        return FINISHED;
    }
    const std::vector<std::string> locations = getResponseHeader("Location");
    if (locations.empty() || locations.front().empty()) {
        setAseError(AS_BAD_URL);
        return FINISHED;
    }
    // A relative target is taken from the current URL. Only http and https
    // are followed, and never from https down to http.
    const AseUrl current(m_effectiveUrl);
    AseUrl target(locations.front());
    if (!target.isValid() || (target.getScheme().empty() && !target.resolve(current))) {
        setAseError(AS_BAD_URL);
        return FINISHED;
    }
    const std::string scheme = target.getScheme();
    if ((scheme != "http" && scheme != "https") || target.getHost().empty() ||
        (current.isHttps() && scheme != "https")) {
        Log::warn(TRACE_HTTP, "HttpStream2: redirect from %s to %s refused", m_effectiveUrl.c_str(),
                  locations.front().c_str());
        setAseError(AS_BAD_URL);
        return FINISHED;
    }
    m_effectiveUrl = target.str();
    m_socketState = NO_SOCKET;
    return REDIRECTED;
}

uint32_t HttpStream2::elapsedMs() const {
    const MicroTime now = MicroTime::now();
    if (now.isInfinite() || m_startTime.isInfinite()) return 0;
    return static_cast<uint32_t>((now - m_startTime).microseconds() / 1000);
}

void HttpStream2::setAseError(int code) {
    const uint32_t elapsed = elapsedMs();
    m_error = ZVErr();
    m_error.pushError(std::make_shared<base::ASError>(code));
    if (code == -53 || code == AS_CURL_TIMEOUT || code == AS_HTTP_CONNECT_TIMEOUT) {
        Log::info(TRACE_HTTPCONN, "ERR in HttpStream2 : ASE error code = %d", code);
        m_error.pushError(std::make_shared<ZVErrorTimedOut>(elapsed));
    }
    m_error.push(ZVErr_NetworkError);
}

void HttpStream2::refuseBody() {
    Log::warn(TRACE_HTTP, "HttpStream2: response of %s is larger than %llu bytes", m_effectiveUrl.c_str(),
              static_cast<unsigned long long>(m_maxResponseBody));
    setAseError(AS_CONNECTION_FAILED);
}

void HttpStream2::setCurlError(CURL* transfer, CURLcode code) {
    long osErrno = 0;
    CURLcode query = CURLE_OK;
    if (code == CURLE_COULDNT_CONNECT) query = curl_easy_getinfo(transfer, CURLINFO_OS_ERRNO, &osErrno);
    m_error = curlTransferError(code, query, osErrno, elapsedMs());
}

size_t HttpStream2::headerCallback(char* data, size_t size, size_t count, void* stream) {
    auto* self = static_cast<HttpStream2*>(stream);
    const size_t length = size * count;
    if (CurlHeaderLine::parseStatus(data, length, self->m_headerStatus)) return length;
    std::string name, value;
    if (!CurlHeaderLine::split(data, length, true, name, value)) return length;
    uint64_t stated = 0;
    if (CurlHeaderLine::isContentLength(name) &&
        CurlHeaderLine::hasBody(self->m_headerStatus, self->m_head) &&
        CurlHeaderLine::parseLength(value, stated) && stated > self->m_maxResponseBody) {
        // Refused before the body comes: ends the transfer.
        self->m_oversize = true;
        return 0;
    }
    self->m_responseHeaders[name].push_back(value);
    return length;
}

size_t HttpStream2::bodyCallback(char* data, size_t size, size_t count, void* stream) {
    auto* self = static_cast<HttpStream2*>(stream);
    const size_t length = size * count;
    if (length >
        self->m_maxResponseBody - std::min<uint64_t>(self->m_responseBody.size(), self->m_maxResponseBody)) {
        self->m_oversize = true;
        return 0;  // ends the transfer
    }
    self->m_responseBody.insert(self->m_responseBody.end(), data, data + length);
    return length;
}

curl_socket_t HttpStream2::openSocketCallback(void* stream, curlsocktype, curl_sockaddr*) {
    auto* self = static_cast<HttpStream2*>(stream);
    return CurlTransferSetup::handOverSocket(self->m_socketState, self->m_socket);
}

void HttpStream2::initSslExIndex() {
    std::call_once(g_sslExIndexOnce,
                   [] { g_sslExIndex = CurlTransferSetup::newExIndex("HttpStream2 data"); });
}

int HttpStream2::sslExIndex() {
    initSslExIndex();
    return g_sslExIndex;
}

CURLcode HttpStream2::sslContextCallback(CURL*, void* sslContext, void* data) {
    const auto* sslData = static_cast<SslContextData*>(data);
    CurlTransferSetup::prepareTlsContext(static_cast<SSL_CTX*>(sslContext), sslExIndex(), data,
                                         sslData ? &sslData->caCertificates : nullptr, verifyCallback);
    return CURLE_OK;
}

int HttpStream2::verifyCallback(int preverify, X509_STORE_CTX* store) {
    const auto* data = static_cast<SslContextData*>(CurlTransferSetup::tlsContextData(store, sslExIndex()));
    CertStatusContext context;
    if (data) {
        context.validCache = data->validCertCache;
        context.errorCache = data->errorCertCache;
    }
    context.reportEvents = 0;
    context.checkRevocation = 1;
    context.extraCaProvider = nullptr;
    context.timeoutSeconds = 60;
    if (data) context.deadline = CurlTransferSetup::revocationDeadline(data->requestDeadline);
    return verifyCertificateStatus(preverify, store, &context);
}

}  // namespace net
}  // namespace quorvex
