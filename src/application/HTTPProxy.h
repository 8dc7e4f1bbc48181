#ifndef QUORVEX_APPLICATION_HTTPPROXY_H
#define QUORVEX_APPLICATION_HTTPPROXY_H

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CurlMultiThread.h"
#include "LocalUrls.h"
#include "ProxyCertificates.h"
#include "ProxyOutput.h"
#include "ProxyOutputLoop.h"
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
// A CONNECT that passed the filter goes to the tunnels' own loop
// (ProxyTunnels), which reaches the host without waiting on it, answers
// the CONNECT, waits for the tunnel's handshake and each request inside it,
// counts tunnels per local user and in all, and hands complete requests to
// its workers. The transfers run on one thread, which never writes to a
// client: each answer waits in a bounded queue of its own (ProxyOutput).
// A worker only sets a request up; one more loop (ProxyOutputLoop) writes
// every answer out as its client takes it, error pages included, so that
// no client holds a worker by taking its answer slowly or never.
class HTTPProxy {
public:
    // Head and body of one request, in a tunnel or on a plain connection.
    static constexpr size_t kBufferSize = 131072;

    typedef std::function<bool(const sockaddr* address, size_t length)> AddressCheck;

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
        // Threads that set requests up (a worker never waits on a client or
        // an upstream), on plain connections (and CONNECTs), and as many
        // again inside tunnels, where a local user's requests, from their
        // setting up to the end of their answers, take at most half of
        // those.
        size_t workers = 10;
        // Tunnels open at once, of one local user and in all; a quarter of
        // the latter other users together leave to the proxy's own user.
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
        // The addresses a client of another local user than the proxy's
        // may not reach through it: this host's own, whose servers would
        // take the connection for the proxy's user.
        AddressCheck foreignUsersRefused = &isThisHostAddress;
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
    // Answer bytes queued for clients now, the answers being written, and
    // the tunnels open.
    size_t answerBytesHeld() const { return m_outputs.held(); }
    size_t answersWriting() const { return m_writers.writing(); }
    size_t tunnelsOpen() const { return m_tunnels.open(); }
    void stop();

    // A complete reply: the status line for the status, then the error page
    // with the variables HTML-escaped; the connection is to be closed.
    static std::string proxyErrorPage(int status, const std::string& category, long code,
                                      const std::string& description, const std::string& url);
    // The host (lower case, no brackets) and port of a CONNECT target in
    // authority form or as a URL; false when it names no host.
    static bool connectTarget(const std::string& target, std::string& host, std::string& port);

private:
    struct Relay;
    // One complete request on a plain connection, on a worker.
    void handleExchange(net::RequestServer::Exchange& exchange);
    // One complete request of a tunnel ("https://host[:port]"), on a
    // tunnel worker; done once its answer is out.
    void serveInTunnel(net::ProxyConnection& client, const std::string& origin, const net::RequestHead& head,
                       const net::BodyFraming& framing, const std::string& body, ProxyTunnels::Done done);
    // The URL a request names, or empty (400 answered) when it names none.
    static std::string requestUrl(net::ProxyConnection& client, const net::RequestHead& head,
                                  const std::string& origin);
    // Hands the relay to the output loop.
    void answer(std::unique_ptr<Relay> relay);
    // Forwards a request (or takes the local route): starts its transfer,
    // or queues its whole answer.
    void forward(Relay& relay, const net::RequestHead& head, const std::string& url, const std::string& body);
    // Once the transfer is over and what it queued written: queues the end
    // of the answer, or an error page; true when the connection may go on.
    // late: the upstream sent no answer in time.
    bool finishForward(Relay& relay, bool late);
    // Starts the relay's transfer when its user has a place of its kind
    // (or was given one; see TransferPlaces): a local user's transfers under
    // way at once are half the transfer thread's places of the kind, so that
    // a user whose clients take nothing leaves the others theirs; else the
    // relay waits for one. False when it could not be started.
    bool startTransfer(Relay& relay);
    // Gives the relay's place up to the relay waiting longest that may have
    // it, or ends its wait.
    void endTurn(Relay& relay);
    // Hands a CONNECT's connection to the tunnels: true when they took it
    // (the descriptor is theirs); else the answer is queued.
    bool tunnel(Relay& relay, const std::string& target);
    // Starts the connect to the host on the connects' thread, within the
    // connect time; its identifier, or 0 when it could not start. For a
    // client of another local user than the proxy's, a host that is this
    // one is refused (403).
    uint32_t reach(int64_t user, const std::string& host, const std::string& port,
                   ProxyTunnels::Reached reached);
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
    std::unique_ptr<net::CurlMultiThread> m_reaches;
    net::RequestServer m_server;
    ProxyTunnels m_tunnels;
    ProxyOutputBudget m_outputs;
    ProxyOutputLoop m_writers;
    // The transfer thread's places of one kind (plain http, https): by
    // local user, at most a share each, and a third of them other users
    // together leave to the proxy's own (a transfer waiting on an upstream
    // that stalls holds its place for as long); relays waiting for one, in
    // the order they came.
    struct TransferPlaces {
        net::Admission places;
        std::deque<Relay*> waiting;
    };
    // The places of the kind.
    static net::Admission::Limits transferLimits(bool https);
    std::mutex m_turnsMutex;
    TransferPlaces m_transferPlaces[2] = {{net::Admission(transferLimits(false)), {}},
                                          {net::Admission(transferLimits(true)), {}}};
    base::RateLimitedCount m_stalledClients{10000};
};

}  // namespace http
}  // namespace application
}  // namespace quorvex

#endif
