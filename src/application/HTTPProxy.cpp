#include "HTTPProxy.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Whether the client's local user is the one this process runs as.
bool ownUser(int64_t user) {
    return user == static_cast<int64_t>(::geteuid());
}

// The connections of a transfer for a client of another local user: none
// goes on to this host, whose servers would take it for the proxy's own
// user. The address checked is the connected peer's, whatever name led to
// it.
struct ConnectGuard {
    const HTTPProxy::AddressCheck* refuses;
    std::atomic<bool> refused{false};
};

// The guard's check, for a client of the user (none for the proxy's own).
net::CurlMultiThread::ConnectCheck guardFor(int64_t user, ConnectGuard& guard) {
    if (ownUser(user)) return nullptr;
    return [&guard](int socket) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            !(*guard.refuses)(reinterpret_cast<const sockaddr*>(&peer), length))
            return true;
        guard.refused.store(true);
        return false;
    };
}

// What a client of another local user is told when its target is this host.
const char kForbidden[] = "Proxy connection forbidden";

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
        // The tunnels' connects on a thread of their own: hosts that never
        // answer hold none of the transfers' places.
        m_reaches = std::make_unique<net::CurlMultiThread>(&THREAD_HTTP_PROXY);
        m_reaches->setConnectTimeout(base::Time(m_settings.connectTimeoutMs));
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
    // A worker holds a request only while it sets it up (a CONNECT's
    // hand-over, a transfer's start): a burst of them waits its turn rather
    // than being refused.
    server.queueLimit = m_settings.maxConnections;
    server.area = &TRACE_MONGOOSE_PROXY;
    ProxyTunnels::Settings tunnels;
    tunnels.perUser = m_settings.tunnelsPerUser;
    tunnels.total = m_settings.maxTunnels;
    // A quarter of them other local users leave to the proxy's own.
    tunnels.reservedForOwnUser = m_settings.maxTunnels / 4;
    tunnels.headTimeoutMs = m_settings.headTimeoutMs;
    tunnels.requestTimeoutMs = m_settings.requestTimeoutMs;
    tunnels.workers = m_settings.workers;
    tunnels.capacity = kBufferSize;
    tunnels.reachTimeoutMs = m_settings.connectTimeoutMs + 2000;
    // Half the places of the connects' thread to a local user; a third of
    // them other users leave to the proxy's own, as of the transfers'.
    tunnels.reaches = net::CurlMultiThread::HTTP_ACTIVE_LIMIT;
    tunnels.reachesPerUser = tunnels.reaches / 2;
    tunnels.reachesReservedForOwnUser = tunnels.reaches / 3;
    ProxyTunnels::Upstream upstream;
    upstream.reach = [this](int64_t user, const std::string& host, const std::string& port,
                            ProxyTunnels::Reached reached) {
        return reach(user, host, port, std::move(reached));
    };
    upstream.cancel = [this](uint32_t id) { m_reaches->cancelRequest(id); };
    upstream.certificate = [this](const std::string& host) {
        return m_certificates.hostCertificatePair(host);
    };
    upstream.refusal = [](int status, const std::string& why, const std::string& origin) {
        return proxyErrorPage(status, "Proxy", -1, why, origin);
    };
    if (m_certificates.init() && m_writers.start() &&
        m_tunnels.start(
            tunnels,
            [this](net::ProxyConnection& client, const std::string& origin, const net::RequestHead& head,
                   const net::BodyFraming& framing, const std::string& body, ProxyTunnels::Done done) {
                serveInTunnel(client, origin, head, framing, body, std::move(done));
            },
            std::move(upstream)) &&
        (m_server.isRunning() ||
         m_server.start("127.0.0.1:" + std::to_string(port), server,
                        [this](net::RequestServer::Exchange& exchange) { handleExchange(exchange); })))
        return true;
    base::Log::fatal(TRACE_MONGOOSE_PROXY, "Unable to initialize the proxy!");
    return false;
}

void HTTPProxy::stop() {
    // No new request, then no answer being written (a tunnel's ends with
    // it), then no tunnel.
    m_server.stop();
    m_writers.stop();
    m_tunnels.stop();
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

// One answer on its way to its client. A worker sets it up (and starts its
// transfer); then the output loop writes what the transfer queues as the
// client takes it, ends the transfer when its client stalls or its answer
// gave way, finishes the answer once the transfer is over (an error page,
// a held head, a chunked body's end, all queued like the rest) and, once
// all of it is out, lets the connection go on or end.
struct HTTPProxy::Relay : ProxyOutputLoop::Writer {
    // client: a tunnel's session, or owned's (a plain connection's).
    Relay(HTTPProxy& proxy, net::ProxyConnection& client, std::unique_ptr<net::SocketConnection> owned,
          ProxyTunnels::Done done)
        : proxy(proxy),
          owned(std::move(owned)),
          client(client),
          done(std::move(done)),
          user(net::loopbackPeerUser(client.descriptor())),
          output(proxy.m_outputs, user, proxy.m_settings.answerQueueBytes),
          queued(output, client.descriptor()) {}
    ~Relay() override {
        if (id) proxy.m_transfers->cancelRequest(id);
        proxy.endTurn(*this);
        if (curl) curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
    }

    bool step(std::vector<pollfd>& waits, uint64_t& deadlineMs) override;
    void abandon() override {
        const linger reset{1, 0};
        ::setsockopt(client.descriptor(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        finish(false);
    }
    // The transfer's end when its client stalled or its answer gave way.
    void endTransfer();
    // Hands the connection on: to the tunnel, back to the request server,
    // or closed.
    void finish(bool goOn);

    HTTPProxy& proxy;
    std::unique_ptr<net::SocketConnection> owned;
    net::ProxyConnection& client;
    ProxyTunnels::Done done;
    // A plain connection's bytes after its request.
    std::string following;
    const int64_t user;
    ProxyOutput output;
    // Where everything for the client is written: its queue.
    ProxyOutputConnection queued;
    bool goOn = false;
    bool finished = false;

    // Once forwarded: the request, its transfer and the relay's state.
    net::RequestHead head;
    std::unique_ptr<ProxyRequest> request;
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = "";
    UpstreamTls upstream;
    Transfer transfer{{kPending}, &output};
    // Checks a client of another user's connects, and tells one refused.
    ConnectGuard connects{&proxy.m_settings.foreignUsersRefused};
    uint32_t id = 0;
    // Its transfer's place among those of its user and kind (under the
    // proxy's m_turnsMutex): waiting for one, given one by a transfer that
    // ended, or holding one.
    enum Turn { NoTurn, Waiting, Given, Holding } turn = NoTurn;
    bool https = false;
    uint64_t firstByteBy = 0;
    // 0 while nothing waits to be taken.
    uint64_t takenBy = 0;
    std::string piece;
    size_t sent = 0;
    short wants = POLLOUT;
};

void HTTPProxy::Relay::finish(bool goingOn) {
    if (finished) return;
    finished = true;
    if (owned) {
        if (goingOn)
            proxy.m_server.readNext(owned->release(), following);
        else
            owned.reset();
    }
    if (done) done(goingOn);
}

void HTTPProxy::Relay::endTransfer() {
    // What the client's socket still holds is dropped with it: its
    // connection ends with a reset when it closes.
    const linger reset{1, 0};
    ::setsockopt(client.descriptor(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    output.end();
    if (id) proxy.m_transfers->cancelRequest(id);
    if (request) request->aborted = true;
    piece.clear();
    sent = 0;
    takenBy = 0;
}

bool HTTPProxy::Relay::step(std::vector<pollfd>& waits, uint64_t& deadlineMs) {
    // Up to the answer's first line the wait is bounded (lookup, connect and
    // the upstream's first byte); after it the transfer ends with the
    // upstream, which stalls for at most stallSeconds, or with the client,
    // which takes nothing for at most clientStallMs.
    // A wake-up from here on is seen by the next wait.
    output.consumeWake();
    Turn now;
    {
        std::lock_guard<std::mutex> lock(proxy.m_turnsMutex);
        now = turn;
    }
    if (now == Given && !proxy.startTransfer(*this)) {
        transfer.outcome = CURLE_FAILED_INIT;
        goOn = proxy.finishForward(*this, false);
    } else if (now == Waiting) {
        if (base::Time::monoMS() < firstByteBy) {
            waits.push_back(pollfd{output.wakeDescriptor(), POLLIN, 0});
            deadlineMs = firstByteBy;
            return true;
        }
        proxy.endTurn(*this);
        transfer.outcome = CURLE_OPERATION_TIMEDOUT;
        goOn = proxy.finishForward(*this, true);
    }
    for (;;) {
        // Every byte is queued before the outcome is set.
        const bool over = !id || transfer.outcome.load() != kPending;
        if (sent == piece.size()) {
            sent = 0;
            if (output.take(piece, kWritePiece) && id) proxy.m_transfers->resumeRequest(id);
            if (piece.empty() && over) {
                if (!id) {
                    finish(goOn && !output.ended());
                    return false;
                }
                // The outcome is set inside the completion callback, which
                // then wakes the queue: the queue and the transfer record
                // live until the callback has returned.
                proxy.m_transfers->waitForRequest(id, base::Time(0));
                id = 0;
                proxy.endTurn(*this);
                goOn = proxy.finishForward(*this, false);
                continue;
            }
            takenBy = piece.empty() ? 0 : base::Time::monoDeadlineMS(proxy.m_settings.clientStallMs);
        }
        if (output.ended() && (id || !piece.empty())) {
            endTransfer();
            continue;
        }
        if (!piece.empty()) {
            const long written = client.writeSome(piece.data() + sent, piece.size() - sent, wants);
            if (written > 0) {
                sent += static_cast<size_t>(written);
                output.written(static_cast<size_t>(written));
                // The client's deadline is on progress, not on the answer.
                takenBy = base::Time::monoDeadlineMS(proxy.m_settings.clientStallMs);
                continue;
            }
            if (written != net::ProxyConnection::kMustWait) {
                endTransfer();
                continue;
            }
        }
        const uint64_t now = base::Time::monoMS();
        deadlineMs = 0;
        if (id && !over && !request->answering) {
            if (now >= firstByteBy) {
                proxy.m_transfers->cancelRequest(id);
                const bool late = transfer.outcome.load() == CURLE_ABORTED_BY_CALLBACK;
                proxy.m_transfers->waitForRequest(id, base::Time(0));
                id = 0;
                proxy.endTurn(*this);
                goOn = proxy.finishForward(*this, late);
                continue;
            }
            deadlineMs = firstByteBy;
        }
        if (takenBy) {
            if (now >= takenBy) {
                uint64_t events = 0;
                if (proxy.m_stalledClients.add(events))
                    base::Log::warn(TRACE_MONGOOSE_PROXY,
                                    "Answers ended, their client took nothing in time: %llu",
                                    static_cast<unsigned long long>(events));
                endTransfer();
                continue;
            }
            deadlineMs = deadlineMs ? std::min(deadlineMs, takenBy) : takenBy;
        }
        waits.push_back(pollfd{output.wakeDescriptor(), POLLIN, 0});
        if (!piece.empty()) waits.push_back(pollfd{client.descriptor(), wants, 0});
        return true;
    }
}

void HTTPProxy::answer(std::unique_ptr<Relay> relay) {
    std::unique_ptr<ProxyOutputLoop::Writer> writer(std::move(relay));
    if (!m_writers.add(writer)) writer->abandon();
}

void HTTPProxy::handleExchange(net::RequestServer::Exchange& exchange) {
    const net::RequestHead& head = exchange.head();
    const int socket = exchange.detach();
    if (socket < 0) return;
    auto owned = std::make_unique<net::SocketConnection>(socket);
    net::SocketConnection& client = *owned;
    auto relay = std::make_unique<Relay>(*this, client, std::move(owned), nullptr);
    // A body cut short by the end of the stream is no request to forward.
    if (exchange.truncated()) {
        relay->queued.write(proxyErrorPage(400, "Proxy", -1, "Request body cut short", head.uri));
    } else if (head.method == "CONNECT") {
        // The client waits for the answer before it starts TLS.
        if (exchange.following().empty() && tunnel(*relay, head.uri)) {
            // The descriptor is the tunnels' now.
            relay->owned->release();
            relay->owned.reset();
            return;
        }
    } else {
        relay->following = exchange.following();
        const std::string url = requestUrl(relay->queued, head, std::string());
        if (!url.empty()) forward(*relay, head, url, exchange.body());
    }
    answer(std::move(relay));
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

void HTTPProxy::serveInTunnel(net::ProxyConnection& client, const std::string& origin,
                              const net::RequestHead& head, const net::BodyFraming& framing,
                              const std::string& body, ProxyTunnels::Done done) {
    auto relay = std::make_unique<Relay>(*this, client, nullptr, std::move(done));
    const std::string url = requestUrl(relay->queued, head, origin);
    // The one framing every server of ours reads: a body framed any other
    // way could be read as a request of its own.
    if (!url.empty() && framing.status)
        relay->queued.write(proxyErrorPage(framing.status, "Proxy", -1, framing.reason, url));
    else if (!url.empty())
        forward(*relay, head, url, body);
    answer(std::move(relay));
}

bool HTTPProxy::tunnel(Relay& relay, const std::string& target) {
    std::string host;
    std::string port;
    if (!connectTarget(target, host, port)) {
        base::Log::error(TRACE_MONGOOSE_PROXY, "Can't parse CONNECT url: %s\n", target.c_str());
        relay.queued.write(proxyErrorPage(400, "Proxy", -1, "Can't parse CONNECT url", target));
        return false;
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    const std::string origin =
        "https://" + (ipv6 ? "[" + host + "]" : host) + (port.empty() ? "" : ":" + port);
    if (!m_settings.urlAllowed(origin + "/", nullptr, UrlRequest)) {
        relay.queued.write(proxyErrorPage(403, "Proxy", -1, kForbidden, origin));
        return false;
    }
    const int socket = relay.client.descriptor();
    if (m_tunnels.open(socket, net::loopbackPeerUser(socket), host, port, origin)) return true;
    relay.queued.write(proxyErrorPage(503, "Proxy", -1, "Too many tunnels", origin));
    return false;
}

uint32_t HTTPProxy::reach(int64_t user, const std::string& host, const std::string& port,
                          ProxyTunnels::Reached reached) {
    CURL* probe = curl_easy_init();
    if (!probe) return 0;
    const bool ipv6 = host.find(':') != std::string::npos;
    const std::string url =
        "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + (port.empty() ? "443" : port) + "/";
    curl_easy_setopt(probe, CURLOPT_URL, url.c_str());
    curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(probe, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(probe, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(probe, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connectTimeoutMs));
    struct Probe {
        CURL* easy;
        ProxyTunnels::Reached reached;
        ConnectGuard connects;
    };
    auto* context = new Probe{probe, std::move(reached), {&m_settings.foreignUsersRefused}};
    // A connection kept from another transfer is never checked.
    if (!ownUser(user)) curl_easy_setopt(probe, CURLOPT_FRESH_CONNECT, 1L);
    // The connect runs on the thread of the tunnels' connects, which ends it
    // at the connect time; the tunnels' own deadline only guards against a
    // thread that ends none.
    const uint32_t id = m_reaches->addCallbackRequest(
        probe,
        [](long, int result, void* data) {
            std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
            // The transfers' thread leaves the handle alone once it calls
            // this.
            curl_easy_cleanup(probe->easy);
            if (result == CURLE_OK)
                probe->reached(0, std::string());
            else if (probe->connects.refused.load())
                probe->reached(403, kForbidden);
            else if (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_ABORTED_BY_CALLBACK)
                probe->reached(504, "No connection to the host in time");
            else
                probe->reached(502, result == CURLE_COULDNT_RESOLVE_HOST ? "Unknown host"
                                                                         : "Cannot connect to the host");
        },
        context, guardFor(user, context->connects));
    if (!id) {
        curl_easy_cleanup(probe);
        delete context;
    }
    return id;
}

void HTTPProxy::forward(Relay& relay, const net::RequestHead& head, const std::string& url,
                        const std::string& body) {
    if (!m_settings.urlAllowed(url, nullptr, UrlRequest)) {
        relay.queued.write(proxyErrorPage(403, "Proxy", -1, kForbidden, url));
        return;
    }
    relay.head = head;
    relay.request = std::make_unique<ProxyRequest>(relay.queued, relay.head, url, m_settings.urlAllowed);
    ProxyRequest& request = *relay.request;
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
        relay.goOn = request.keepAlive;
        return;
    }

    // Inside a tunnel the client's connection stays open for more requests.
    request.keepAlive = parsed.isHttps();
    CURL* curl = relay.curl = curl_easy_init();
    if (!curl) return;
    for (const auto& field : request.head.headers) {
        if (hopField(field.first)) continue;
        const std::string line = field.first + ": " + field.second;
        if (line.size() < 16384) relay.headers = curl_slist_append(relay.headers, line.c_str());
    }
    // curl would otherwise wait for a 100 Continue the client never asked for.
    relay.headers = curl_slist_append(relay.headers, "Expect:");
    const bool verify = ZokLibConfiguration::sslPeerVerification;
    // Read here: the transfer thread's stack is too small for file reading.
    Application* const app = application();
    relay.upstream =
        UpstreamTls{app ? app->networkTrustAnchors() : std::string(),
                    net::MicroTime::now() + net::MicroTime(int64_t(m_settings.connectTimeoutMs) * 1000)};
    struct Option {
        CURLoption option;
        const char* name;
        CURLcode result;
    };
    const bool foreign = !ownUser(relay.user);
    const Option options[] = {
        {CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L)},
        {CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION",
         curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L)},
        {CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER",
         curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, relay.errorBuffer)},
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
         curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &relay.upstream)},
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
        {CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", curl_easy_setopt(curl, CURLOPT_HTTPHEADER, relay.headers)},
        // The connections of a client of another user are checked (see
        // startTransfer): it takes none kept from the proxy's own user's
        // transfers.
        {CURLOPT_FRESH_CONNECT, "CURLOPT_FRESH_CONNECT",
         foreign ? curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L) : CURLE_OK},
    };
    for (const Option& option : options) {
        if (option.result == CURLE_OK) continue;
        base::Log::warn(TRACE_MONGOOSE_PROXY, "curl_easy_setopt error %d (%s)",
                        static_cast<int>(option.result), option.name);
        return;
    }
    request.output = &relay.output;
    relay.https = parsed.isHttps();
    relay.firstByteBy = base::Time::monoDeadlineMS(m_settings.firstByteTimeoutMs);
    // Without its wake-up descriptor the queue could not be waited on.
    if (relay.output.wakeDescriptor() < 0 || !startTransfer(relay)) {
        relay.transfer.outcome = CURLE_FAILED_INIT;
        relay.goOn = finishForward(relay, false);
    }
}

net::Admission::Limits HTTPProxy::transferLimits(bool https) {
    net::Admission::Limits limits;
    limits.total = https ? net::CurlMultiThread::HTTPS_ACTIVE_LIMIT : net::CurlMultiThread::HTTP_ACTIVE_LIMIT;
    limits.perSource = std::max<size_t>(1, limits.total / 2);
    limits.reserved = limits.total / 3;
    return limits;
}

bool HTTPProxy::startTransfer(Relay& relay) {
    {
        std::lock_guard<std::mutex> lock(m_turnsMutex);
        TransferPlaces& kind = m_transferPlaces[relay.https];
        if (relay.turn == Relay::NoTurn) {
            const net::Admission::Source source = ProxyTunnels::sourceOf(relay.user);
            if (kind.places.ask(source) != net::Admission::Verdict::Enter) {
                relay.turn = Relay::Waiting;
                kind.waiting.push_back(&relay);
                return true;
            }
            kind.places.entered(source);
        }
        relay.turn = Relay::Holding;
    }
    relay.id = m_transfers->addCallbackRequest(
        relay.curl,
        [](long, int result, void* data) {
            Transfer* const transfer = static_cast<Transfer*>(data);
            transfer->outcome.store(result);
            transfer->output->wake();
        },
        &relay.transfer, guardFor(relay.user, relay.connects));
    if (relay.id) return true;
    endTurn(relay);
    return false;
}

void HTTPProxy::endTurn(Relay& relay) {
    std::lock_guard<std::mutex> lock(m_turnsMutex);
    if (relay.turn == Relay::NoTurn) return;
    TransferPlaces& kind = m_transferPlaces[relay.https];
    if (relay.turn == Relay::Waiting) {
        kind.waiting.erase(std::find(kind.waiting.begin(), kind.waiting.end(), &relay));
    } else {
        kind.places.left(ProxyTunnels::sourceOf(relay.user));
        // The place goes to the one waiting longest that may have it, woken
        // here: it ends only after it has given the place up, under this
        // lock.
        for (auto next = kind.waiting.begin(); next != kind.waiting.end(); ++next) {
            const net::Admission::Source source = ProxyTunnels::sourceOf((*next)->user);
            if (kind.places.ask(source) != net::Admission::Verdict::Enter) continue;
            kind.places.entered(source);
            Relay* const given = *next;
            kind.waiting.erase(next);
            given->turn = Relay::Given;
            given->output.wake();
            break;
        }
    }
    relay.turn = Relay::NoTurn;
}

bool HTTPProxy::finishForward(Relay& relay, bool late) {
    ProxyRequest& request = *relay.request;
    request.output = nullptr;
    const int result = relay.transfer.outcome.load();
    if (result != CURLE_OK || request.aborted) {
        request.keepAlive = false;
        if (request.relayed) return false;
        const bool forbidden = relay.connects.refused.load();
        const int status = request.refused || forbidden                 ? 403
                           : late || result == CURLE_OPERATION_TIMEDOUT ? 504
                                                                        : 502;
        base::Log::warn(TRACE_MONGOOSE_PROXY, "Got curl error %d %s status %d", result, relay.errorBuffer,
                        status);
        request.responseCode = status;
        request.pending.clear();
        request.client.write(proxyErrorPage(status, "Proxy", result,
                                            request.refused
                                                ? "Proxy content type forbidden: " + request.contentType
                                            : forbidden ? std::string(kForbidden)
                                            : late      ? std::string("No answer from the host in time")
                                                        : std::string("Curl error: ") + relay.errorBuffer,
                                            request.url));
        return false;
    }
    if (request.responseCode >= 300 && request.responseCode <= 399 && request.responseCode != 304 &&
        !finishRedirect(request))
        return false;
    if (!request.flushPending()) return false;
    return (!request.chunked || request.write("0\r\n" + request.trailers + "\r\n")) && request.keepAlive;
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
