#include "TrelkRestServer.h"

#include <strings.h>

#include <cstdarg>
#include <cstring>
#include <map>

#include "ConfigData.h"
#include "Configuration.h"
#include "Log.h"
#include "PeerText.h"
#include "StringFormatter.h"
#include "Time.h"
#include "TraceArea.h"
#include "TrelkInternal.h"
#include "TrelkLog.h"
#include "TrelkServer.h"
#include "WebSocketConnections.h"

namespace quorvex {
namespace trelk {

namespace {

std::atomic<TrelkRestServer*> s_restServer{nullptr};

std::string dateText() {
    return base::Time::now().calendarTimeText();
}

std::string ipText(uint32_t ip) {
    char text[16];
    snprintf(text, sizeof text, "%d.%d.%d.%d", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
             ip & 0xFF);
    return text;
}

// A replaced session's close gets this long before its worker gives up
// waiting; the connection's own closing limit ends it well before.
const base::Time kReplaceWait(15000);

// A session's receive buffer and the most payload bytes per receive and per
// send call; the buffer must exceed the receive piece.
constexpr uint64_t kWebSocketBufferSize = 65536;
constexpr uint64_t kWebSocketReceiveChunk = 32768;
constexpr uint64_t kWebSocketSendChunk = 65536;

}  // namespace

TrelkRestServer::TrelkRestServer() {
    s_restServer = this;
}

TrelkRestServer::~TrelkRestServer() {
    stop();
    TrelkRestServer* self = this;
    s_restServer.compare_exchange_strong(self, nullptr);
}

TrelkRestServer* TrelkRestServer::instance() {
    return s_restServer.load();
}

void TrelkRestServer::setMaxPostSizeBytes(uint32_t bytes) {
    if (bytes > kAbsoluteMaxPost) {
        trelkLog(40, "maxPostSizeBytes exceeds absolut max of %u by %d", kAbsoluteMaxPost,
                 static_cast<int>(bytes - kAbsoluteMaxPost));
        return;
    }
    m_maxPostSizeBytes = bytes;
}

void TrelkRestServer::readConfigurationFile(std::string& listeningPorts) {
    if (base::Configuration::configFile.empty()) return;
    base::ConfigData data;
    if (!data.load(base::Configuration::configFile) ||
        data.variant().type() != base::Variant::Type::StringMap)
        return;
    const base::Variant::StringMap& root = data.variant().map();
    auto text = [&](const char* key, std::string& out) {
        const auto it = root.find(key);
        if (it == root.end()) return;
        const base::Variant& value = it->second;
        out = value.type() == base::Variant::Type::String
                  ? value.string()
                  : value.convert(base::Variant::Type::String).string();
    };
    text("trelk_rest_port", listeningPorts);
    std::string origins;
    text("trelk_allowed_origins", origins);
    if (!origins.empty()) m_allowedOrigins = WebSocket::splitTokenList(origins);
    text("trelk_favicon_url", m_faviconUrl);
}

bool TrelkRestServer::start(int port) {
    if (m_server.isRunning()) return true;
    std::string listeningPorts = std::to_string(port);
    readConfigurationFile(listeningPorts);
    const std::map<std::string, std::string> options = {
        {"enable_directory_listing", "no"},
        {"num_threads", std::to_string(kWorkers)},
        {"max_request_size", std::to_string(static_cast<unsigned>(maxPostSizeBytes()) + 1024u)},
        {"listening_ports", listeningPorts},
        // A client that stops sending mid-request frees its worker.
        {"request_timeout_ms", "10000"},
    };
    if (!m_server.start(options, &TrelkRestServer::requestCallback)) {
        base::Log::fatal(
            TRACE_TRELK_MONGOOSE,
            "Can't start TRELK mongoose - Check that there is not another instance of the application "
            "running");
        return false;
    }
    m_webSocketThread.Start();
    m_webSocketThread.WaitRunning();
    return true;
}

void TrelkRestServer::stop() {
    if (!m_server.isRunning()) return;
    WebSocketConnections::closeAll();
    m_webSocketThread.stop();
    m_webSocketThread.Wait(base::Time());
    m_server.stop();
}

bool TrelkRestServer::requestCallback(net::EmbeddedServer::Event event, net::EmbeddedConnection* connection) {
    switch (event) {
        case net::EmbeddedServer::NewRequest: {
            TrelkRestServer* self = instance();
            return self && connection ? self->handleRequest(*connection) : false;
        }
        case net::EmbeddedServer::EventLog:
            return true;
        default:
            return false;
    }
}

bool TrelkRestServer::writeAll(net::EmbeddedConnection& connection, const char* data, size_t length) {
    while (length) {
        const int n = connection.write(data, length);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool TrelkRestServer::writeFormatted(net::EmbeddedConnection& connection, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = base::StringFormatter::vformat(format, args);
    va_end(args);
    return writeAll(connection, text.data(), text.size());
}

void TrelkRestServer::sendPong(net::EmbeddedConnection& connection) {
    writeFormatted(
        connection,
        "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/plain\r\nConnection: close\r\nDate: "
        "%s\r\nContent-Length: 4\r\n\r\npong",
        dateText().c_str());
}

void TrelkRestServer::sendResponse(const std::string& body, net::EmbeddedConnection& connection) {
    writeFormatted(
        connection,
        "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: %s\r\nConnection: close\r\nContent-Length: "
        "%d\r\nDate: %s\r\n\r\n",
        "application/json", static_cast<int>(body.size()), dateText().c_str());
    writeAll(connection, body.data(), body.size());
}

bool TrelkRestServer::foreignOrigin(const char* origin, const char* host) const {
    if (!origin) return false;  // native apps send none
    const bool web = strncasecmp(origin, "http://", 7) == 0 || strncasecmp(origin, "https://", 8) == 0;
    if (!web) return false;
    if (host && strcasecmp(origin, (std::string("http://") + host).c_str()) == 0) return false;
    for (const std::string& allowed : m_allowedOrigins)
        if (strcasecmp(origin, allowed.c_str()) == 0) return false;
    return true;
}

bool TrelkRestServer::handleRequest(net::EmbeddedConnection& connection) {
    const std::string& method = connection.method();
    if (method != "POST" && method != "GET" && method != "HEAD") return false;
    const char* expect = connection.header("Expect");
    if (expect && strcmp(expect, "100-continue") == 0) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        writeAll(connection, kContinue, sizeof kContinue - 1);
    }
    const std::string& path = connection.path();
    if (path == "/ping") {
        sendPong(connection);
        return true;
    }
    if (path == "/favicon.ico") {
        writeFormatted(connection, "HTTP/1.1 301 Moved Temporarily\r\nDate: %s\r\nLocation: %s\r\n\r\n",
                       dateText().c_str(), m_faviconUrl.c_str());
        return true;
    }
    bool upgrade = false;
    for (const auto& header : connection.headers())
        if (strcasecmp(header.first.c_str(), "upgrade") == 0 &&
            strcasecmp(header.second.c_str(), "websocket") == 0)
            upgrade = true;
    if (foreignOrigin(connection.header("Origin"), connection.header("Host"))) {
        trelkLog(40, "Refused %s from origin %s", upgrade ? "WebSocket upgrade" : "request",
                 peerText(connection.header("Origin")).c_str());
        static const char kForbidden[] =
            "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        writeAll(connection, kForbidden, sizeof kForbidden - 1);
        return true;
    }
    if (upgrade)
        handleWebSocketUpgrade(connection);
    else
        handleMessage(connection);
    return true;
}

void TrelkRestServer::handleMessage(net::EmbeddedConnection& connection) {
    std::string body;
    const std::string& path = connection.path();
    if (connection.method() == "POST") {
        const char* lengthText = connection.header("Content-Length");
        const uint32_t length = lengthText ? static_cast<uint32_t>(strtoull(lengthText, nullptr, 10)) : 0;
        if (length > maxPostSizeBytes()) {
            // Answered, so the client does not wait for a reply that never
            // comes; the body is not read.
            static const char kTooLarge[] =
                "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            writeAll(connection, kTooLarge, sizeof kTooLarge - 1);
            return;
        }
        if (length) {
            body.resize(length);
            size_t got = 0;
            while (got < length) {
                const int n = connection.read(&body[got], length - got);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            body.resize(got);
        }
    } else if (const std::string* query = connection.query()) {
        body = *query;
    }
    base::Variant::StringMap map;
    for (const auto& header : connection.headers()) map[header.first] = header.second;
    handleIncomingMessage(path, base::Variant(std::move(map)), body, connection);
}

void TrelkRestServer::handleWebSocketUpgrade(net::EmbeddedConnection& connection) {
    const int socket = connection.socket();
    if (socket < 0) return;
    std::vector<const char*> names, values;
    for (const auto& header : connection.headers()) {
        names.push_back(header.first.c_str());
        values.push_back(header.second.c_str());
    }
    WebSocket::Request request;
    if (WebSocket::parseRequest(socket, names.data(), values.data(), static_cast<int>(names.size()),
                                ipText(connection.remoteIp()), request) != 0)
        return;
    for (const std::string& protocol : request.protocols)
        if (protocol == "trelk") {
            startWebSocketServer(request, protocol);
            return;
        }
}

void TrelkRestServer::startWebSocketServer(const WebSocket::Request& request,
                                           const std::string& subprotocol) {
    const std::string& client = request.client;
    std::shared_ptr<TrelkServer> old = WebSocketConnections::find(client);
    // A session holds its worker: beyond the limit a new client is told to
    // come back later, so that pings and messages still find a worker.
    if (m_sessions.fetch_add(1) >= kMaxSessions && !old) {
        m_sessions.fetch_sub(1);
        trelkLog(50, "Too many WebSocket sessions, refusing client %s", client.c_str());
        WebSocket::sendFormatted(request.socket,
                                 "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    if (old) {
        WebSocketConnections::remove(client, old);
        old->closeConnection(false);
        if (!old->waitForClose(kReplaceWait))
            trelkLog(50, "Earlier session of client %s did not close", client.c_str());
        old.reset();
    }
    auto server = std::make_shared<TrelkServer>();
    WebSocket::Config config;
    WebSocket::initConfig(config);
    // Pieces of 1 KiB cost a receive and a send call per KiB, which holds a
    // megabyte message to a fraction of what the link carries; 64 KiB per
    // session (at most 8) keeps the memory small.
    config.bufferSize = kWebSocketBufferSize;
    config.maxReceiveChunk = kWebSocketReceiveChunk;
    config.maxSendChunk = kWebSocketSendChunk;
    bool served = false;
    const bool accepted = WebSocket::accept(request, subprotocol, config, server.get()) == 0;
    // Before the registry makes it known: a close asked from there on is
    // then left to the WebSocket thread, which reads the connection.
    if (accepted) m_webSocketThread.prepare(server);
    if (accepted && WebSocketConnections::add(client, server)) {
        served = true;
        server->setWakeup([this] { m_webSocketThread.wake(); });
        server->setMaxMessageSize(maxPostSizeBytes());
        if (m_webSocketThread.addHandler(server)) {
            server->waitForClose();
            m_webSocketThread.removeHandler(server);
        }
        WebSocketConnections::remove(client, server);
    }
    if (!served) {
        base::Log::error(TRACE_WEBSOCKET, "Could not start TRELK websocket server for client %s (%s)",
                         client.c_str(), subprotocol.c_str());
        WebSocket::reject(request);
    }
    server->connection.reset();
    m_sessions.fetch_sub(1);
}

}  // namespace trelk
}  // namespace quorvex
