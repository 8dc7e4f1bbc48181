#include "TrelkRestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "ConfigData.h"
#include "Configuration.h"
#include "HttpDate.h"
#include "Log.h"
#include "OwnAddresses.h"
#include "Time.h"
#include "TraceArea.h"
#include "TrelkInternal.h"
#include "TrelkLog.h"
#include "WebSocketConnections.h"

namespace quorvex {
namespace trelk {

namespace {

std::atomic<TrelkRestServer*> s_restServer{nullptr};

std::string ipText(uint32_t ip) {
    char text[16];
    snprintf(text, sizeof text, "%d.%d.%d.%d", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
             ip & 0xFF);
    return text;
}

// The limits of the port's connections. A few at once from one address is
// what a phone or a browser tab opens; a head has to come within 3 s on a
// home network, the whole request within 10 s.
net::RequestServer::Settings serverSettings(uint32_t maxPost) {
    net::RequestServer::Settings settings;
    settings.connectionsPerSource = 6;
    settings.maxConnections = 256;
    settings.headTimeoutMs = 3000;
    settings.requestTimeoutMs = 10000;
    settings.writeTimeoutMs = 10000;
    settings.maxHeadBytes = 8192;
    settings.maxBodyBytes = maxPost;
    settings.workers = 4;
    settings.queueLimit = 32;
    settings.priorityPaths = {"/ping"};
    settings.area = &TRACE_TRELK_MONGOOSE;
    return settings;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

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
    std::string list;
    text("trelk_allowed_origins", list);
    if (!list.empty()) m_allowedOrigins = WebSocket::splitTokenList(list);
    list.clear();
    text("trelk_host_names", list);
    if (!list.empty()) m_hostNames = WebSocket::splitTokenList(list);
    text("trelk_favicon_url", m_faviconUrl);
    auto seconds = [&](const char* key, void (TrelkSessions::*set)(uint64_t)) {
        std::string value;
        text(key, value);
        if (!value.empty() && value.size() <= 6 && value.find_first_not_of("0123456789") == std::string::npos)
            (m_sessions.*set)(std::stoull(value) * 1000);
    };
    seconds("trelk_pairing_grace_seconds", &TrelkSessions::setPairingGraceMs);
    seconds("trelk_pairing_memory_seconds", &TrelkSessions::setPairingMemoryMs);
}

bool TrelkRestServer::start(int port) {
    if (m_server.isRunning()) return true;
    std::string listeningPorts = std::to_string(port);
    readConfigurationFile(listeningPorts);
    m_webSocketThread.Start();
    net::RequestServer::Settings settings = serverSettings(maxPostSizeBytes());
    // A paired phone's requests (its session's upgrade among them) stand
    // beside the machine's own among strangers'.
    settings.paired = [this](uint32_t address) { return m_sessions.paired(ipText(address)); };
    const bool started =
        m_server.start(listeningPorts, settings,
                       [this](net::RequestServer::Exchange& exchange) { handleRequest(exchange); });
    if (!started) {
        m_webSocketThread.stop();
        m_webSocketThread.Wait(base::Time());
        base::Log::fatal(
            TRACE_TRELK_MONGOOSE,
            "Can't start TRELK mongoose - Check that there is not another instance of the application "
            "running");
        return false;
    }
    return true;
}

void TrelkRestServer::stop() {
    if (!m_server.isRunning()) return;
    // No request is served from here on, and no upgrade is under way.
    m_server.stop();
    WebSocketConnections::closeAll();
    m_webSocketThread.stop();
    // Its end tells every session still open that it has closed.
    m_webSocketThread.Wait(base::Time());
}

std::string TrelkRestServer::corsFields(const net::RequestServer::Exchange& exchange) {
    const char* origin = exchange.header("Origin");
    const TrelkRestServer* server = instance();
    if (!origin || !server || !server->originAllowed(origin, exchange.localPort())) return std::string();
    return std::string("Access-Control-Allow-Origin: ") + origin + "\r\nVary: Origin\r\n";
}

void TrelkRestServer::sendPong(net::RequestServer::Exchange& exchange) {
    exchange.respond("HTTP/1.1 200 OK\r\n" + corsFields(exchange) +
                     "Cache: no-cache\r\nContent-Type: text/plain\r\nConnection: close\r\nDate: " +
                     net::httpDate() + "\r\nContent-Length: 4\r\n\r\npong");
}

void TrelkRestServer::sendResponse(const std::string& body, net::RequestServer::Exchange& exchange) {
    exchange.respond("HTTP/1.1 200 OK\r\n" + corsFields(exchange) +
                     "Cache: no-cache\r\nContent-Type: application/json\r\nConnection: close\r\n"
                     "Content-Length: " +
                     std::to_string(body.size()) + "\r\nDate: " + net::httpDate() + "\r\n\r\n" + body);
}

bool TrelkRestServer::ownHost(const std::string& host, int port, const std::vector<std::string>& names) {
    std::string name = host;
    std::string portText;
    if (!name.empty() && name[0] == '[') {
        const size_t close = name.find(']');
        if (close == std::string::npos) return false;
        if (close + 1 < name.size()) {
            if (name[close + 1] != ':') return false;
            portText = name.substr(close + 2);
        }
        name = name.substr(1, close - 1);
    } else {
        const size_t colon = name.find(':');
        if (colon != std::string::npos) {
            portText = name.substr(colon + 1);
            name.resize(colon);
        }
    }
    if (!portText.empty() || host.back() == ':') {
        if (portText.empty() || portText.size() > 5 ||
            portText.find_first_not_of("0123456789") != std::string::npos || std::stoi(portText) != port)
            return false;
    }
    in_addr v4;
    in6_addr v6;
    if (host[0] != '[' && inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return OwnAddresses::machine().contains(OwnAddresses::mapped(v4));
    if (host[0] == '[')
        return inet_pton(AF_INET6, name.c_str(), &v6) == 1 && OwnAddresses::machine().contains(v6);
    for (const std::string& known : names)
        if (strcasecmp(known.c_str(), name.c_str()) == 0) return true;
    return false;
}

bool TrelkRestServer::admitted(const net::RequestServer::Exchange& exchange) const {
    // One Host at most (RFC 7230 5.4); none is a client that is no browser.
    const char* host = nullptr;
    for (const auto& field : exchange.head().headers) {
        if (strcasecmp(field.first.c_str(), "host") != 0) continue;
        if (host) return false;
        host = field.second.c_str();
    }
    if (host && (!*host || !ownHost(host, exchange.localPort(), m_hostNames))) return false;
    const char* origin = exchange.header("Origin");
    return !origin || originAllowed(origin, exchange.localPort());  // apps send none
}

bool TrelkRestServer::originAllowed(const char* origin, int localPort) const {
    for (const std::string& allowed : m_allowedOrigins)
        if (strcasecmp(origin, allowed.c_str()) == 0) return true;
    // A page the TV itself served ("http://" and its own address and port);
    // "null", other schemes and other hosts are pages of someone else.
    const std::string text = lowered(origin);
    if (text.compare(0, 7, "http://") != 0) return false;
    const std::string authority = text.substr(7);
    if (authority.empty() || authority.find('/') != std::string::npos) return false;
    const bool hasPort = authority[0] == '[' ? authority.find("]:") != std::string::npos
                                             : authority.find(':') != std::string::npos;
    return ownHost(hasPort ? authority : authority + ":80", localPort, m_hostNames);
}

bool TrelkRestServer::sentForAPage(const net::RequestServer::Exchange& exchange) {
    if (exchange.method() != "GET" && exchange.method() != "HEAD") return false;
    const char* mode = exchange.header("Sec-Fetch-Mode");
    if (mode && (strcasecmp(mode, "no-cors") == 0 || strcasecmp(mode, "navigate") == 0)) return true;
    // A script's request of an allowed page brings its Origin (checked
    // already); a page's own, or one the user asked for, is no other site's.
    if (exchange.header("Origin")) return false;
    if (const char* site = exchange.header("Sec-Fetch-Site"))
        return strcasecmp(site, "same-origin") != 0 && strcasecmp(site, "none") != 0;
    // Browsers send no Fetch metadata to a plain http address, but every
    // one of them names itself "Mozilla/", which a page cannot change;
    // the HTTP libraries of phone apps do not.
    const char* agent = exchange.header("User-Agent");
    return agent && strncmp(agent, "Mozilla/", 8) == 0;
}

void TrelkRestServer::refuse(net::RequestServer::Exchange& exchange, int status) {
    uint64_t count = 0;
    if (m_refused.add(count))
        base::Log::warn(TRACE_TRELK_MONGOOSE,
                        "Requests refused, cut short, sent for a page of another site or for a host that "
                        "is not this TV: %llu",
                        static_cast<unsigned long long>(count));
    exchange.respond(net::RequestServer::statusReply(status));
}

void TrelkRestServer::handleRequest(net::RequestServer::Exchange& exchange) {
    const std::string& method = exchange.method();
    if (method != "POST" && method != "GET" && method != "HEAD") {
        exchange.respond(
            "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD, POST\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n");
        return;
    }
    // What came of a body whose client stopped before its end is no message.
    if (exchange.truncated()) {
        refuse(exchange, 400);
        return;
    }
    const std::string& path = exchange.path();
    if (path == "/ping") {
        sendPong(exchange);
        return;
    }
    if (path == "/favicon.ico") {
        exchange.respond("HTTP/1.1 301 Moved Temporarily\r\nDate: " + net::httpDate() +
                         "\r\nLocation: " + m_faviconUrl + "\r\n\r\n");
        return;
    }
    bool upgrade = false;
    for (const auto& header : exchange.head().headers)
        if (strcasecmp(header.first.c_str(), "upgrade") == 0 &&
            strcasecmp(header.second.c_str(), "websocket") == 0)
            upgrade = true;
    if (!admitted(exchange) || (!upgrade && sentForAPage(exchange))) {
        refuse(exchange, 403);
        return;
    }
    if (upgrade)
        handleWebSocketUpgrade(exchange);
    else
        handleMessage(exchange);
}

void TrelkRestServer::handleMessage(net::RequestServer::Exchange& exchange) {
    // The machine's own client's and a paired phone's posted messages are
    // held to their own rate only, as a paired session's are.
    const std::string client = ipText(exchange.remoteIp());
    if (!m_messageRate.admit(client, exchange.own() || m_sessions.paired(client))) {
        exchange.respond(net::RequestServer::statusReply(503));
        return;
    }
    std::string body;
    if (exchange.method() == "POST")
        body = exchange.body();
    else if (const std::string* query = exchange.query())
        body = *query;
    base::Variant::StringMap map;
    for (const auto& header : exchange.head().headers) map[header.first] = header.second;
    handleIncomingMessage(exchange.path(), base::Variant(std::move(map)), body, exchange);
}

void TrelkRestServer::handleWebSocketUpgrade(net::RequestServer::Exchange& exchange) {
    std::vector<const char*> names, values;
    for (const auto& header : exchange.head().headers) {
        names.push_back(header.first.c_str());
        values.push_back(header.second.c_str());
    }
    const std::string client = ipText(exchange.remoteIp());
    const bool own = exchange.own();
    // From here on the connection is the session's, not the server's.
    const int socket = exchange.detach();
    if (socket < 0) return;
    WebSocket::Request request;
    if (WebSocket::parseRequest(socket, names.data(), values.data(), static_cast<int>(names.size()), client,
                                request) != 0) {
        ::close(socket);
        return;
    }
    for (const std::string& protocol : request.protocols)
        if (protocol == "trelk") {
            m_sessions.start(request, protocol, maxPostSizeBytes(), own);
            return;
        }
    ::close(socket);
}

}  // namespace trelk
}  // namespace quorvex
