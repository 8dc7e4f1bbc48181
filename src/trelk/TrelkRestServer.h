#ifndef QUORVEX_TRELK_TRELKRESTSERVER_H
#define QUORVEX_TRELK_TRELKRESTSERVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EmbeddedServer.h"
#include "WebSocketHandshake.h"
#include "WebSocketThread.h"

namespace quorvex {
namespace trelk {

// The multi-device REST port: "/ping", the favicon redirect, WebSocket
// sessions with the subprotocol "trelk" (each holding its worker until it
// ends), and every other GET, HEAD or POST as an incoming message for the
// core. One instance per process.
class TrelkRestServer {
public:
    static constexpr uint32_t kAbsoluteMaxPost = 102400;
    // Sessions hold their workers; the rest stay free for pings and messages.
    static constexpr int kWorkers = 12;
    static constexpr int kMaxSessions = 8;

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
    void setFaviconUrl(const std::string& url) { m_faviconUrl = url; }

    static bool requestCallback(net::EmbeddedServer::Event event, net::EmbeddedConnection* connection);
    static void sendResponse(const std::string& body, net::EmbeddedConnection& connection);
    static void sendPong(net::EmbeddedConnection& connection);
    static bool writeFormatted(net::EmbeddedConnection& connection, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static bool writeAll(net::EmbeddedConnection& connection, const char* data, size_t length);

private:
    bool handleRequest(net::EmbeddedConnection& connection);
    void handleMessage(net::EmbeddedConnection& connection);
    void handleWebSocketUpgrade(net::EmbeddedConnection& connection);
    void startWebSocketServer(const WebSocket::Request& request, const std::string& subprotocol);
    // An http(s) Origin other than the TV's own and not allowed: a page of
    // some web site acting through the user's browser.
    bool foreignOrigin(const char* origin, const char* host) const;
    void readConfigurationFile(std::string& listeningPorts);

    net::EmbeddedServer m_server;
    std::atomic<uint32_t> m_maxPostSizeBytes{3300};
    WebSocketThread m_webSocketThread{"Trelk"};
    std::atomic<int> m_sessions{0};
    std::vector<std::string> m_allowedOrigins;
    std::string m_faviconUrl = "http://www.quorvex.com/favicon.ico";
};

}  // namespace trelk
}  // namespace quorvex

#endif
