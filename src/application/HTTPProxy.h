#ifndef QUORVEX_APPLICATION_HTTPPROXY_H
#define QUORVEX_APPLICATION_HTTPPROXY_H

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CurlMultiThread.h"
#include "LocalUrls.h"
#include "ProxyCertificates.h"
#include "ProxyOutput.h"
#include "ProxyRequest.h"
#include "ProxyTunnels.h"
#include "RateLimitedCount.h"
#include "RequestServer.h"

namespace quorvex {
namespace application {
namespace http {

// The bridge's HTTP and HTTPS proxy for the UI. Plain requests (absolute
// URLs) pass the URL filter and are forwarded; a CONNECT to a host that
// passes the filter is answered with 200, its TLS is ended here with a
// certificate for the host from the proxy CA, and each request inside it is
// forwarded over HTTPS. Upstream certificates are checked against the UI's
// trust anchors and host name. Requests for the bridge itself take the local
// route instead. Failures before any response byte is relayed are answered
// with a real error status (403, 502, 504 ...); after it the connection is
// closed. Clients are loopback only. Heads are read by the request server's
// event loop, so a worker only ever serves a connection whose request is
// complete; a plain connection kept open goes back to the loop for its next.
// A granted tunnel goes to the tunnels' own loop (ProxyTunnels), which
// waits for its handshake and each request inside it, counts tunnels per
// local user and in all, and hands complete requests to its workers.
// The transfers run on one thread, which never writes to a client: each
// answer waits in a bounded queue of its own (ProxyOutput), which the worker
// serving the request writes out as the client takes it.
class HTTPProxy {
public:
    // Head and body of one request, in a tunnel or on a plain connection.
    static constexpr size_t kBufferSize = 131072;

    struct Settings {
        // How long a client may take to send a request head (or, in a
        // tunnel, its TLS handshake, or the next head after an answer), and
        // then the head and body together (in a tunnel: the body).
        uint64_t headTimeoutMs = 3000;
        uint64_t requestTimeoutMs = 30000;
        // Connections that wait for a request at once (those a worker
        // serves are bounded by the workers).
        size_t maxConnections = 256;
        // The upstream's name lookup and connect, and then its answer's
        // head: past either the client is answered 504 (a refusal or a
        // failed lookup 502 at once).
        uint64_t connectTimeoutMs = 10000;
        uint64_t firstByteTimeoutMs = 30000;
        // An upstream sending nothing for this long ends the transfer (504).
        long stallSeconds = 30;
        // Requests served at once, on plain connections (and CONNECTs), and
        // as many again inside tunnels; a local user's requests inside
        // tunnels take at most half of those.
        size_t workers = 10;
        // Tunnels open at once, of one local user and in all.
        size_t tunnelsPerUser = 32;
        size_t maxTunnels = 128;
        // An answer's bytes wait in a queue of their own until the client
        // takes them; with it full the upstream transfer pauses. A client
        // that takes nothing for clientStallMs loses its answer (the
        // connection ends), and so does the answer holding most when its
        // local user's or all queued bytes pass their bound.
        size_t answerQueueBytes = 262144;
        size_t answerBytesPerUser = 4 << 20;
        size_t answerBytesTotal = 16 << 20;
        uint64_t clientStallMs = 30000;
        // The application's URL filter, which requests, CONNECT targets,
        // answers' types and redirect targets pass.
        ProxyRequest::UrlFilter urlAllowed = &isUrlAllowed;
        // The bridge router for a request to the bridge itself: answers on
        // the connection and returns true, or false when no route serves the
        // path (the proxy answers 404).
        std::function<bool(net::ProxyConnection&, const net::RequestHead&, const std::string& body)>
            localRoute;
    };

    HTTPProxy(ProxyCertificates& certificates, Settings settings);
    ~HTTPProxy();
    HTTPProxy(const HTTPProxy&) = delete;
    HTTPProxy& operator=(const HTTPProxy&) = delete;

    // Loads or makes the CA, starts the transfer thread ("HTTP_PROXY") and
    // listens on 127.0.0.1 at the port (0: the system picks); false when
    // any of it fails ("Unable to initialize the proxy!").
    bool start(uint16_t port);
    uint16_t port() const { return static_cast<uint16_t>(m_server.port()); }
    // Answer bytes queued for clients now.
    size_t answerBytesHeld() const { return m_outputs.held(); }
    void stop();

    // Forwards one request and relays the answer (or takes the local
    // route). True when it was answered and the connection may go on.
    bool forwardProxyRequest(ProxyRequest& request, const std::string& body);

    // A complete reply: the status line for the status, then the error page
    // with the variables HTML-escaped; the connection is to be closed.
    static std::string proxyErrorPage(int status, const std::string& category, long code,
                                      const std::string& description, const std::string& url);
    // The host (lower case, no brackets) and port of a CONNECT target in
    // authority form or as a URL; false when it names no host.
    static bool connectTarget(const std::string& target, std::string& host, std::string& port);

private:
    // One complete request on a plain connection, on a worker.
    void handleExchange(net::RequestServer::Exchange& exchange);
    // One complete request of a tunnel ("https://host[:port]"), on a
    // tunnel worker; false when the tunnel must end.
    bool serveInTunnel(net::ProxyConnection& client, const std::string& origin, const net::RequestHead& head,
                       const net::BodyFraming& framing, const std::string& body);
    // The URL a request names, or empty (400 answered) when it names none.
    static std::string requestUrl(net::ProxyConnection& client, const net::RequestHead& head,
                                  const std::string& origin);
    // Forwards a request that passed the filter; true when the connection
    // may go on.
    bool relay(net::ProxyConnection& client, const net::RequestHead& head, const std::string& url,
               const std::string& body);
    // Descriptors that workers serve now, so that stop ends their streams.
    bool track(int socket);
    void untrack(int socket);
    // Grants a CONNECT and hands the connection to the tunnels: true when
    // they took it (the descriptor is theirs).
    bool tunnel(net::SocketConnection& client, const std::string& target);
    // Writes what the transfer queues to the client as the client takes it,
    // until the transfer is over and the queue empty, and ends the transfer
    // when its client stalls or its answer gave way (request.aborted then
    // set). True when the upstream sent no answer in time and the transfer
    // was ended for that.
    bool relayQueued(ProxyRequest& request, ProxyOutput& output, const std::atomic<int>& outcome,
                     uint32_t id);
    // Looks the host up and connects to it on the transfer thread, within
    // the connect time: 0 when it was reached, else the status to answer
    // (502, or 504 past the time), with why.
    int reach(const std::string& host, const std::string& port, std::string& why);
    bool finishRedirect(ProxyRequest& request);
    // What the upstream's TLS callbacks of one transfer read.
    struct UpstreamTls {
        // The trust anchors' PEM text.
        std::string anchors;
        // When curl gives up on the connection, its TLS handshake included.
        net::MicroTime connectedBy;
    };
    // user: the transfer's UpstreamTls.
    static CURLcode sslContextCallback(CURL* curl, void* context, void* user);
    static int verifyCallback(int preverify, X509_STORE_CTX* store);

    ProxyCertificates& m_certificates;
    const Settings m_settings;
    std::unique_ptr<net::CurlMultiThread> m_transfers;
    net::RequestServer m_server;
    ProxyTunnels m_tunnels;
    ProxyOutputBudget m_outputs;
    base::RateLimitedCount m_stalledClients{10000};
    std::mutex m_servedMutex;
    std::set<int> m_served;
    bool m_stopping = false;
};

}  // namespace http
}  // namespace application
}  // namespace quorvex

#endif
