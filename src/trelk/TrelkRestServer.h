#ifndef QUORVEX_TRELK_TRELKRESTSERVER_H
#define QUORVEX_TRELK_TRELKRESTSERVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MessageRate.h"
#include "RateLimitedCount.h"
#include "RequestServer.h"
#include "TrelkSessions.h"
#include "WebSocketHandshake.h"
#include "WebSocketThread.h"

namespace quorvex {
namespace trelk {

// The multi-device REST port: "/ping", the favicon redirect, WebSocket
// sessions with the subprotocol "trelk" (handed to the WebSocket thread,
// which serves them all), and every other GET, HEAD or POST as an incoming
// message for the core. Its connections are read by an event loop with caps
// per client address and short time-outs (net::RequestServer), so that no
// peer of the LAN holds the port. Messages and sessions are taken only for
// a Host that names the TV (its own addresses, or names it is known by) and
// from clients without an Origin (apps) or of an allowed one: a page of
// another site, a sandboxed frame, a name rebound to the TV's address or a
// GET a browser sent for a page without an Origin gets 403, and only pages
// of allowed origins may read the answers (CORS). A body cut short gets
// 400. Messages, posted or sent over a session, are bounded in rate per
// client address and in all (MessageRate): a posted one over the rate gets
// 503, one over a session is dropped. The configuration file may set how
// long an unpaired session keeps its place ("trelk_pairing_grace_seconds")
// and how long a paired client is remembered after its last paired session
// ended ("trelk_pairing_memory_seconds"; TrelkSessions). A paired phone's
// requests stand beside the machine's own among strangers' (the request
// server's ranks). One instance per process.
class TrelkRestServer {
public:
    static constexpr uint32_t kAbsoluteMaxPost = 102400;
    static constexpr int kMaxSessions = static_cast<int>(TrelkSessions::kMaxSessions);

    TrelkRestServer();
    ~TrelkRestServer();
    TrelkRestServer(const TrelkRestServer&) = delete;
    TrelkRestServer& operator=(const TrelkRestServer&) = delete;

    static TrelkRestServer* instance();
    bool isRunning() const { return m_server.isRunning(); }
    // The port it listens on while running, else 0.
    int port() const { return m_server.port(); }
    bool start(int port);
    void stop();
    void setMaxPostSizeBytes(uint32_t bytes);
    uint32_t maxPostSizeBytes() const { return m_maxPostSizeBytes.load(); }
    // Web origins besides the TV's own whose pages may post or open
    // sessions (exact "scheme://host[:port]" texts). Before start.
    void setAllowedOrigins(const std::vector<std::string>& origins) { m_allowedOrigins = origins; }
    // Names besides its addresses that the TV is reached by. Before start.
    void setHostNames(const std::vector<std::string>& names) { m_hostNames = names; }
    void setFaviconUrl(const std::string& url) { m_faviconUrl = url; }

    // Both answer a page of an allowed origin so that it may read them.
    static void sendResponse(const std::string& body, net::RequestServer::Exchange& exchange);
    static void sendPong(net::RequestServer::Exchange& exchange);
    // Whether a Host value ("host[:port]") names this machine on the port:
    // an IPv4 or bracketed IPv6 literal of one of its addresses, or one of
    // the names. A port, when given, must be the port.
    static bool ownHost(const std::string& host, int port, const std::vector<std::string>& names);

private:
    void handleRequest(net::RequestServer::Exchange& exchange);
    void handleMessage(net::RequestServer::Exchange& exchange);
    void handleWebSocketUpgrade(net::RequestServer::Exchange& exchange);
    // The request's Host names the TV and its Origin, if any, may act here.
    bool admitted(const net::RequestServer::Exchange& exchange) const;
    // An allowed origin, or a page of the TV itself on this port.
    bool originAllowed(const char* origin, int localPort) const;
    // A GET or HEAD that a browser sent for a page (an image, a no-cors
    // fetch, a navigation), not a script's request: it brings no Origin,
    // yet a page of any site may send it.
    static bool sentForAPage(const net::RequestServer::Exchange& exchange);
    // The fields that let a page of an allowed origin read the answer;
    // empty for any other request.
    static std::string corsFields(const net::RequestServer::Exchange& exchange);
    // Answers with the status, counted among the refusals.
    void refuse(net::RequestServer::Exchange& exchange, int status);
    void readConfigurationFile(std::string& listeningPorts);

    net::RequestServer m_server;
    std::atomic<uint32_t> m_maxPostSizeBytes{3300};
    WebSocketThread m_webSocketThread{"Trelk"};
    // Of messages posted and sent over sessions.
    MessageRate m_messageRate;
    TrelkSessions m_sessions{m_webSocketThread, TrelkSessions::restPortLimits(), &m_messageRate};
    std::vector<std::string> m_allowedOrigins;
    std::vector<std::string> m_hostNames;
    std::string m_faviconUrl = "http://www.quorvex.com/favicon.ico";
    // Refusals (403), logged as counts.
    base::RateLimitedCount m_refused{10000};
};

}  // namespace trelk
}  // namespace quorvex

#endif
