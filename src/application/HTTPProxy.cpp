#include "HTTPProxy.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "AppConfiguration.h"
#include "Application.h"
#include "AseUrl.h"
#include "CurlTransferSetup.h"
#include "HTTPApplication.h"
#include "HTTPConfiguration.h"
#include "HttpDate.h"
#include "IZokLib.h"
#include "LocalUrls.h"
#include "Log.h"
#include "LoopbackPeer.h"
#include "OpenSSLLib.h"
#include "Thread.h"
#include "Time.h"
#include "TraceArea.h"
#include "Variant.h"
#include "ZokApplication.h"

namespace quorvex {
namespace application {
namespace http {

namespace {

const char* statusText(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Bad Gateway";
    }
}

Application* application() {
    return dynamic_cast<Application*>(ZokApplication::instance());
}

// A head longer than this is refused (431) before it is parsed.
constexpr size_t kMaxHeadBytes = 32768;

// A transfer's outcome before curl's result is in.
constexpr int kPending = -1;

// What the worker writes to a client at a time.
constexpr size_t kWritePiece = 65536;

// A transfer's outcome, and the queue whose writer waits for it.
struct Transfer {
    std::atomic<int> outcome;
    ProxyOutput* output;
};

// Where an upstream TLS context carries its transfer's UpstreamTls.
int upstreamTlsIndex() {
    static const int index = net::CurlTransferSetup::newExIndex("proxy upstream transfer");
    return index;
}

// Request fields that belong to the hop to the proxy, not to the upstream.
bool hopField(const std::string& name) {
    return strcasecmp(name.c_str(), "connection") == 0 || strcasecmp(name.c_str(), "proxy-connection") == 0;
}

}  // namespace

HTTPProxy::HTTPProxy(ProxyCertificates& certificates, Settings settings)
    : m_certificates(certificates),
      m_settings(std::move(settings)),
      m_outputs(m_settings.answerBytesPerUser, m_settings.answerBytesTotal) {}

HTTPProxy::~HTTPProxy() {
    stop();
}

bool HTTPProxy::start(uint16_t port) {
    if (!m_transfers) {
        m_transfers = std::make_unique<net::CurlMultiThread>(&THREAD_HTTP_PROXY);
        m_transfers->setConnectTimeout(base::Time(m_settings.connectTimeoutMs));
    }
    net::RequestServer::Settings server;
    // Every client is on loopback, all of them one source: the total is the
    // bound that counts.
    server.maxConnections = server.connectionsPerSource = m_settings.maxConnections;
    server.headTimeoutMs = m_settings.headTimeoutMs;
    server.requestTimeoutMs = m_settings.requestTimeoutMs;
    server.maxHeadBytes = kMaxHeadBytes;
    server.maxBodyBytes = kBufferSize;
    server.workers = m_settings.workers;
    // A worker holds a request only while it works (a CONNECT's setup, a
    // forwarding): a burst of them waits its turn rather than being refused.
    server.queueLimit = m_settings.maxConnections;
    server.area = &TRACE_MONGOOSE_PROXY;
    {
        std::lock_guard<std::mutex> lock(m_servedMutex);
        m_stopping = false;
    }
    ProxyTunnels::Settings tunnels;
    tunnels.perUser = m_settings.tunnelsPerUser;
    tunnels.total = m_settings.maxTunnels;
    tunnels.headTimeoutMs = m_settings.headTimeoutMs;
    tunnels.requestTimeoutMs = m_settings.requestTimeoutMs;
    tunnels.workers = m_settings.workers;
    tunnels.capacity = kBufferSize;
    if (m_certificates.init() &&
        m_tunnels.start(
            tunnels,
            [this](net::ProxyConnection& client, const std::string& origin, const net::RequestHead& head,
                   const net::BodyFraming& framing,
                   const std::string& body) { return serveInTunnel(client, origin, head, framing, body); }) &&
        (m_server.isRunning() ||
         m_server.start("127.0.0.1:" + std::to_string(port), server,
                        [this](net::RequestServer::Exchange& exchange) { handleExchange(exchange); })))
        return true;
    base::Log::fatal(TRACE_MONGOOSE_PROXY, "Unable to initialize the proxy!");
    return false;
}

void HTTPProxy::stop() {
    {
        // Workers blocked on their clients return.
        std::lock_guard<std::mutex> lock(m_servedMutex);
        m_stopping = true;
        for (const int socket : m_served) ::shutdown(socket, SHUT_RDWR);
    }
    // The request server's workers may still hand tunnels over.
    m_server.stop();
    m_tunnels.stop();
}

bool HTTPProxy::track(int socket) {
    std::lock_guard<std::mutex> lock(m_servedMutex);
    if (m_stopping) return false;
    m_served.insert(socket);
    return true;
}

void HTTPProxy::untrack(int socket) {
    std::lock_guard<std::mutex> lock(m_servedMutex);
    m_served.erase(socket);
}

std::string HTTPProxy::proxyErrorPage(int status, const std::string& category, long code,
                                      const std::string& description, const std::string& url) {
    base::Variant variables;
    variables["ERROR_CATEGORY"] = HTTPApplication::htmlEscape(category);
    variables["ERROR_CODE"] = base::Variant(static_cast<int64_t>(code));
    variables["ERROR_DESCRIPTION"] = HTTPApplication::htmlEscape(description);
    variables["ERROR_URL"] = HTTPApplication::htmlEscape(url);
    variables["ERROR_FRAME_URL"] = HTTPApplication::htmlEscape(url);
    Application* const app = application();
    const base::DataBuffer page = app ? app->loadResource("/html/error.html", variables) : base::DataBuffer();
    char head[512];
    std::snprintf(head, sizeof head,
                  "HTTP/1.1 %d %s\r\nDate: %s\r\nCache: no-cache\r\nContent-Type: text/html\r\nConnection: "
                  "close\r\nContent-Length: %zu\r\n\r\n",
                  status, statusText(status), net::httpDate().c_str(), static_cast<size_t>(page.size()));
    return head + std::string(reinterpret_cast<const char*>(page.data()), page.size());
}

bool HTTPProxy::connectTarget(const std::string& target, std::string& host, std::string& port) {
    const bool url = target.find("://") != std::string::npos || target.compare(0, 2, "//") == 0;
    const net::AseUrl parsed(url ? target : "//" + target);
    if (!parsed.isValid() || parsed.getHost().empty()) return false;
    const std::string authority = parsed.getAuthority();
    const std::string written = parsed.getPortString();
    // The port goes into the forwarded URLs: digits only, and a ':' needs one.
    if (written.find_first_not_of("0123456789") != std::string::npos ||
        (written.empty() && !authority.empty() && authority.back() == ':'))
        return false;
    host = parsed.getHost();
    port = written;
    return true;
}

void HTTPProxy::handleExchange(net::RequestServer::Exchange& exchange) {
    const net::RequestHead& head = exchange.head();
    const int socket = exchange.detach();
    if (socket < 0) return;
    net::SocketConnection client(socket);
    if (!track(socket)) return;
    bool keepOpen = false;
    bool handedOver = false;
    // A body cut short by the end of the stream is no request to forward.
    if (exchange.truncated()) {
        client.write(proxyErrorPage(400, "Proxy", -1, "Request body cut short", head.uri));
    } else if (head.method == "CONNECT") {
        // The client waits for the answer before it starts TLS.
        if (exchange.following().empty()) handedOver = tunnel(client, head.uri);
    } else {
        const std::string url = requestUrl(client, head, std::string());
        keepOpen = !url.empty() && relay(client, head, url, exchange.body());
    }
    if (handedOver) return;
    untrack(socket);
    if (keepOpen) m_server.readNext(client.release(), exchange.following());
}

std::string HTTPProxy::requestUrl(net::ProxyConnection& client, const net::RequestHead& head,
                                  const std::string& origin) {
    const net::AseUrl uri(head.uri);
    if (head.uri.empty() || !uri.isValid() || (!origin.empty() && head.method == "CONNECT")) {
        base::Log::warn(TRACE_MONGOOSE_PROXY, "Unable to parse request!\n");
        client.write(proxyErrorPage(400, "Proxy", -1, "Unable to parse request", head.uri));
        return std::string();
    }
    // Inside a tunnel a path is on the tunnel's host; an absolute URL names
    // a target of its own, which the filter judges as any other.
    return origin.empty() || !uri.getHost().empty() ? head.uri : origin + head.uri;
}

bool HTTPProxy::relay(net::ProxyConnection& client, const net::RequestHead& head, const std::string& url,
                      const std::string& body) {
    if (!m_settings.urlAllowed(url, nullptr, UrlRequest)) {
        client.write(proxyErrorPage(403, "Proxy", -1, "Proxy connection forbidden", url));
        return false;
    }
    ProxyRequest request(client, head, url, m_settings.urlAllowed);
    // The client was told the connection closes after this answer.
    return forwardProxyRequest(request, body) && request.keepAlive;
}

bool HTTPProxy::serveInTunnel(net::ProxyConnection& client, const std::string& origin,
                              const net::RequestHead& head, const net::BodyFraming& framing,
                              const std::string& body) {
    if (!track(client.descriptor())) return false;
    bool goOn = false;
    const std::string url = requestUrl(client, head, origin);
    // The one framing every server of ours reads: a body framed any other
    // way could be read as a request of its own.
    if (!url.empty() && framing.status)
        client.write(proxyErrorPage(framing.status, "Proxy", -1, framing.reason, url));
    else if (!url.empty())
        goOn = relay(client, head, url, body);
    untrack(client.descriptor());
    return goOn;
}

bool HTTPProxy::tunnel(net::SocketConnection& client, const std::string& target) {
    std::string host;
    std::string port;
    if (!connectTarget(target, host, port)) {
        base::Log::error(TRACE_MONGOOSE_PROXY, "Can't parse CONNECT url: %s\n", target.c_str());
        client.write(proxyErrorPage(400, "Proxy", -1, "Can't parse CONNECT url", target));
        return false;
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    const std::string origin =
        "https://" + (ipv6 ? "[" + host + "]" : host) + (port.empty() ? "" : ":" + port);
    if (!m_settings.urlAllowed(origin + "/", nullptr, UrlRequest)) {
        client.write(proxyErrorPage(403, "Proxy", -1, "Proxy connection forbidden", origin));
        return false;
    }
    // Reached first, so that no certificate is made for a host that is not
    // there, and the client hears at once why its tunnel cannot be.
    std::string why;
    if (const int status = reach(host, port, why)) {
        base::Log::warn(TRACE_MONGOOSE_PROXY, "CONNECT %s: %s", origin.c_str(), why.c_str());
        client.write(proxyErrorPage(status, "Proxy", -1, why, origin));
        return false;
    }
    const std::shared_ptr<SSLProxyCertificatePair> pair = m_certificates.hostCertificatePair(host);
    if (!pair) {
        client.write(proxyErrorPage(502, "Proxy", -1, "No certificate for the host", origin));
        return false;
    }
    const int socket = client.descriptor();
    const int64_t user = net::loopbackPeerUser(socket);
    // Once handed over the descriptor is the tunnels' to close.
    untrack(socket);
    if (m_tunnels.open(socket, user, pair, origin)) {
        client.release();
        return true;
    }
    track(socket);
    client.write(proxyErrorPage(503, "Proxy", -1, "Too many tunnels", origin));
    return false;
}

int HTTPProxy::reach(const std::string& host, const std::string& port, std::string& why) {
    CURL* probe = curl_easy_init();
    if (!probe) {
        why = "Out of memory";
        return 502;
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    const std::string url =
        "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + (port.empty() ? "443" : port) + "/";
    curl_easy_setopt(probe, CURLOPT_URL, url.c_str());
    curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(probe, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(probe, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(probe, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connectTimeoutMs));
    // The transfer thread ends the lookup and connect at the connect time;
    // this wait only guards against a thread that ends none.
    const int result = m_transfers->addTimedRequest(probe, base::Time(m_settings.connectTimeoutMs + 2000));
    curl_easy_cleanup(probe);
    if (result == CURLE_OK) return 0;
    if (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_ABORTED_BY_CALLBACK) {
        why = "No connection to the host in time";
        return 504;
    }
    why = result == CURLE_COULDNT_RESOLVE_HOST ? "Unknown host" : "Cannot connect to the host";
    return 502;
}

bool HTTPProxy::forwardProxyRequest(ProxyRequest& request, const std::string& body) {
    const net::AseUrl parsed(request.url);
    const std::string host = parsed.getHost();
    if (host == AppConfiguration::localControlHost ||
        (host == HTTPConfiguration::host && parsed.getPort() == HTTPConfiguration::port)) {
        request.keepAlive = true;
        request.responseCode = 0;
        net::RequestHead local = request.head;
        local.uri = parsed.getPath() + (parsed.hasQuery() ? "?" + parsed.getQuery() : std::string());
        if (!m_settings.localRoute || !m_settings.localRoute(request.client, local, body)) {
            // The page tells the client that the connection closes.
            request.keepAlive = false;
            request.client.write(proxyErrorPage(404, "Proxy", 404, "Not found", request.url));
        }
        return true;
    }

    // Inside a tunnel the client's connection stays open for more requests.
    request.keepAlive = parsed.isHttps();
    request.client.writeTimeoutMs = m_settings.clientStallMs;
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    char errorBuffer[CURL_ERROR_SIZE] = "";
    curl_slist* headers = nullptr;
    for (const auto& field : request.head.headers) {
        if (hopField(field.first)) continue;
        const std::string line = field.first + ": " + field.second;
        if (line.size() < 16384) headers = curl_slist_append(headers, line.c_str());
    }
    // curl would otherwise wait for a 100 Continue the client never asked for.
    headers = curl_slist_append(headers, "Expect:");
    const bool verify = ZokLibConfiguration::sslPeerVerification;
    // Read here: the transfer thread's stack is too small for file reading.
    Application* const app = application();
    UpstreamTls upstream{app ? app->networkTrustAnchors() : std::string(),
                         net::MicroTime::now() + net::MicroTime(int64_t(m_settings.connectTimeoutMs) * 1000)};
    struct Option {
        CURLoption option;
        const char* name;
        CURLcode result;
    };
    const Option options[] = {
        {CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L)},
        {CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION",
         curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L)},
        {CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER",
         curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer)},
        {CURLOPT_HEADERFUNCTION, "CURLOPT_HEADERFUNCTION",
         curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &ProxyRequest::headerCallback)},
        {CURLOPT_HEADERDATA, "CURLOPT_HEADERDATA", curl_easy_setopt(curl, CURLOPT_HEADERDATA, &request)},
        {CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION",
         curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ProxyRequest::writeCallback)},
        {CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request)},
        {CURLOPT_CONNECTTIMEOUT_MS, "CURLOPT_CONNECTTIMEOUT_MS",
         curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connectTimeoutMs))},
        // A stalled upstream ends with curl's time-out instead of holding
        // the worker.
        {CURLOPT_LOW_SPEED_LIMIT, "CURLOPT_LOW_SPEED_LIMIT",
         curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L)},
        {CURLOPT_LOW_SPEED_TIME, "CURLOPT_LOW_SPEED_TIME",
         curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_settings.stallSeconds)},
        // Fewer, larger pieces to relay.
        {CURLOPT_BUFFERSIZE, "CURLOPT_BUFFERSIZE", curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 262144L)},
        {CURLOPT_URL, "CURLOPT_URL", curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str())},
        // Whatever the client names, the proxy speaks HTTP/1.1 to the web
        // and nothing else (no file:, no other protocol of curl's).
        {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR",
         curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https")},
        {CURLOPT_HTTP_VERSION, "CURLOPT_HTTP_VERSION",
         curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))},
        {CURLOPT_SSL_CTX_FUNCTION, "CURLOPT_SSL_CTX_FUNCTION",
         curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &HTTPProxy::sslContextCallback)},
        {CURLOPT_SSL_CTX_DATA, "CURLOPT_SSL_CTX_DATA",
         curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &upstream)},
        {CURLOPT_CAPATH, "CURLOPT_CAPATH", curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr)},
        {CURLOPT_CAINFO, "CURLOPT_CAINFO", curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr)},
        // Each transfer's anchors are its own: a store curl kept from an
        // earlier transfer would stand in for them, and a changed trust
        // store would not count.
        {CURLOPT_CA_CACHE_TIMEOUT, "CURLOPT_CA_CACHE_TIMEOUT",
         curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L)},
        {CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST",
         curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L)},
        {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER",
         curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L)},
        {CURLOPT_CUSTOMREQUEST, "CURLOPT_CUSTOMREQUEST",
         curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.head.method.c_str())},
        // No body is read after the head of an answer to HEAD.
        {CURLOPT_NOBODY, "CURLOPT_NOBODY",
         curl_easy_setopt(curl, CURLOPT_NOBODY, request.head.method == "HEAD" ? 1L : 0L)},
        {CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE",
         body.empty()
             ? CURLE_OK
             : curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()))},
        {CURLOPT_COPYPOSTFIELDS, "CURLOPT_COPYPOSTFIELDS",
         body.empty() ? CURLE_OK : curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.data())},
        {CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers)},
    };
    for (const Option& option : options) {
        if (option.result == CURLE_OK) continue;
        base::Log::warn(TRACE_MONGOOSE_PROXY, "curl_easy_setopt error %d (%s)",
                        static_cast<int>(option.result), option.name);
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        return false;
    }
    // The transfer thread queues the answer; this thread writes it out.
    ProxyOutput output(m_outputs, net::loopbackPeerUser(request.client.descriptor()),
                       m_settings.answerQueueBytes);
    request.output = &output;
    Transfer transfer{{kPending}, &output};
    bool late = false;
    // Without its wake-up descriptor the queue could not be waited on.
    const uint32_t id = output.wakeDescriptor() < 0
                            ? 0
                            : m_transfers->addCallbackRequest(
                                  curl,
                                  [](long, int result, void* data) {
                                      Transfer* const transfer = static_cast<Transfer*>(data);
                                      transfer->outcome.store(result);
                                      transfer->output->wake();
                                  },
                                  &transfer);
    if (!id) {
        transfer.outcome = CURLE_FAILED_INIT;
    } else {
        late = relayQueued(request, output, transfer.outcome, id);
        // The outcome is set inside the completion callback, which then
        // wakes the queue: the queue and the transfer record on this stack
        // live until the callback has returned.
        m_transfers->waitForRequest(id, base::Time(0));
    }
    request.output = nullptr;
    const int result = transfer.outcome.load();
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);

    if (result != CURLE_OK || request.aborted) {
        request.keepAlive = false;
        if (request.relayed) return false;
        const int status = request.refused ? 403 : late || result == CURLE_OPERATION_TIMEDOUT ? 504 : 502;
        base::Log::warn(TRACE_MONGOOSE_PROXY, "Got curl error %d %s status %d", result, errorBuffer, status);
        request.responseCode = status;
        request.pending.clear();
        request.client.write(proxyErrorPage(status, "Proxy", result,
                                            request.refused
                                                ? "Proxy content type forbidden: " + request.contentType
                                            : late ? std::string("No answer from the host in time")
                                                   : std::string("Curl error: ") + errorBuffer,
                                            request.url));
        return false;
    }
    if (request.responseCode >= 300 && request.responseCode <= 399 && request.responseCode != 304 &&
        !finishRedirect(request))
        return false;
    if (!request.flushPending()) return false;
    return !request.chunked || request.write("0\r\n" + request.trailers + "\r\n");
}

bool HTTPProxy::relayQueued(ProxyRequest& request, ProxyOutput& output, const std::atomic<int>& outcome,
                            uint32_t id) {
    // Up to the answer's first line the wait is bounded (lookup, connect and
    // the upstream's first byte); after it the transfer ends with the
    // upstream, which stalls for at most stallSeconds, or with the client,
    // which takes nothing for at most clientStallMs.
    const uint64_t firstByteBy = base::Time::monoDeadlineMS(m_settings.firstByteTimeoutMs);
    uint64_t takenBy = 0;
    std::string piece;
    size_t sent = 0;
    short wants = POLLOUT;
    const auto endTransfer = [&] {
        // What the client's socket still holds is dropped with it: its
        // connection ends with a reset when it closes.
        const linger reset{1, 0};
        ::setsockopt(request.client.descriptor(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        output.end();
        m_transfers->cancelRequest(id);
        request.aborted = true;
        return false;
    };
    for (;;) {
        // Every byte is queued before the outcome is set.
        const bool over = outcome.load() != kPending;
        if (sent == piece.size()) {
            sent = 0;
            if (output.take(piece, kWritePiece)) m_transfers->resumeRequest(id);
            if (piece.empty() && over) return false;
            takenBy = piece.empty() ? 0 : base::Time::monoDeadlineMS(m_settings.clientStallMs);
        }
        if (output.ended()) return endTransfer();
        if (!piece.empty()) {
            const long written = request.client.writeSome(piece.data() + sent, piece.size() - sent, wants);
            if (written > 0) {
                sent += static_cast<size_t>(written);
                output.written(static_cast<size_t>(written));
                // The client's deadline is on progress, not on the answer.
                takenBy = base::Time::monoDeadlineMS(m_settings.clientStallMs);
                continue;
            }
            if (written != net::ProxyConnection::kMustWait) return endTransfer();
        }
        const uint64_t now = base::Time::monoMS();
        int timeout = -1;
        if (!over && !request.answering) {
            if (now >= firstByteBy) {
                m_transfers->cancelRequest(id);
                return outcome.load() == CURLE_ABORTED_BY_CALLBACK;
            }
            timeout = static_cast<int>(std::min<uint64_t>(firstByteBy - now, INT_MAX));
        }
        if (takenBy) {
            if (now >= takenBy) {
                uint64_t events = 0;
                if (m_stalledClients.add(events))
                    base::Log::warn(TRACE_MONGOOSE_PROXY,
                                    "Answers ended, their client took nothing in time: %llu",
                                    static_cast<unsigned long long>(events));
                return endTransfer();
            }
            const int due = static_cast<int>(std::min<uint64_t>(takenBy - now, INT_MAX));
            timeout = timeout < 0 ? due : std::min(timeout, due);
        }
        pollfd watched[2] = {{output.wakeDescriptor(), POLLIN, 0}, {request.client.descriptor(), wants, 0}};
        if (::poll(watched, piece.empty() ? 1 : 2, timeout) > 0 && watched[0].revents) output.consumeWake();
    }
}

bool HTTPProxy::finishRedirect(ProxyRequest& request) {
    net::AseUrl target(request.location);
    const bool known =
        !request.location.empty() && target.isValid() && target.resolve(net::AseUrl(request.url));
    std::string description;
    if (!known) {
        base::Log::warn(TRACE_MONGOOSE_PROXY, "Can't get redirect url from CURL %d", 0);
        description = "Can't get redirect url";
    } else if (!request.urlAllowed(target.str(), request.url.c_str(), UrlRedirect)) {
        base::Log::error(TRACE_MONGOOSE_PROXY, "Invalid redirect %s => %s", request.url.c_str(),
                         target.str().c_str());
        description = "Proxy redirect forbidden: " + target.str();
    } else {
        return true;
    }
    const long status = request.responseCode;
    request.responseCode = 403;
    request.keepAlive = false;
    request.pending.clear();
    request.client.write(proxyErrorPage(403, "Proxy", status, description, request.url));
    return false;
}

CURLcode HTTPProxy::sslContextCallback(CURL*, void* context, void* user) {
    SSL_CTX* const ssl = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(ssl, upstreamTlsIndex(), user);
    const std::string& anchors = static_cast<const UpstreamTls*>(user)->anchors;
    std::vector<void*> certificates;
    if (!anchors.empty() &&
        crypto::OpenSSLLib::readPemObjects(anchors.data(), static_cast<long>(anchors.size()), &certificates,
                                           crypto::OpenSSLLib::Certificates) == ZVErr_OK) {
        X509_STORE* const store = SSL_CTX_get_cert_store(ssl);
        for (void* certificate : certificates) X509_STORE_add_cert(store, static_cast<X509*>(certificate));
    }
    for (void* certificate : certificates)
        crypto::OpenSSLLib::freePemObject(certificate, crypto::OpenSSLLib::Certificates);
    ERR_clear_error();
    // Validity by the server-adjusted clock.
    X509_VERIFY_PARAM_set_time(SSL_CTX_get0_param(ssl), static_cast<time_t>(ProxyCertificates::nowSeconds()));
    if (ZokLibConfiguration::sslPeerVerification) SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, &verifyCallback);
    return CURLE_OK;
}

int HTTPProxy::verifyCallback(int preverify, X509_STORE_CTX* store) {
    Application* const app = application();
    if (!app) return preverify;
    // The checks run on the transfer thread inside the handshake, which
    // curl's connect time bounds: they leave the handshake time to finish, a
    // stalled responder failing softly as one that is down.
    const auto* upstream =
        static_cast<const UpstreamTls*>(net::CurlTransferSetup::tlsContextData(store, upstreamTlsIndex()));
    return app->verifyNetworkCertificate(preverify, store, nullptr,
                                         net::CurlTransferSetup::revocationDeadline(
                                             upstream ? upstream->connectedBy : net::MicroTime::INFINITE));
}

}  // namespace http
}  // namespace application
}  // namespace quorvex
