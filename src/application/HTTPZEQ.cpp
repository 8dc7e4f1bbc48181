#include "HTTPZEQ.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

#include "AppConfiguration.h"
#include "Base64.h"
#include "BridgeRequest.h"
#include "ConfigData.h"
#include "Configuration.h"
#include "EventSourceEventConnection.h"
#include "HTTPConfiguration.h"
#include "HTTPReplies.h"
#include "HttpDate.h"
#include "Log.h"
#include "OpenSSLLib.h"
#include "PercentEncoding.h"
#include "ProxyCertificates.h"
#include "Time.h"
#include "TraceArea.h"
#include "ZokIpAddr.h"

namespace quorvex {
namespace application {
namespace http {

namespace {

// Constant-time comparison, so a forger learns nothing from the time taken.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Set on the server's workers: a stop from there would wait for itself.
thread_local bool t_onWorker = false;

constexpr uint32_t kLoopback = 0x7f000001;

std::string lowered(const char* text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The configuration file's document when it loads as a map.
bool loadConfigMap(base::ConfigData& data) {
    return !base::Configuration::configFile.empty() && data.load(base::Configuration::configFile) &&
           data.variant().type() == base::Variant::Type::StringMap;
}

const char* reasonText(int status) {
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
            return "Payload Too Large";
        case 502:
            return "Proxy Error";
        case 503:
            return "Service Unavailable";
        case 501:
            return "Not Implemented";
        case 504:
            return "Proxy Timeout";
        default:
            return "Error";
    }
}

}  // namespace

std::string HTTPZEQ::signature(const std::string& text, const std::string& secret) {
    unsigned char digest[20];
    const unsigned length = crypto::hmacSha1(secret, text, digest);
    const std::string encoded = base::Base64::encode(std::string(reinterpret_cast<char*>(digest), length));
    return application::velmar::urlEncode(encoded.c_str(), static_cast<int>(encoded.size()));
}

std::string HTTPZEQ::signUrl(const std::string& url, const std::string& secret) {
    if (secret.empty()) return url;
    const long long now = static_cast<long long>(std::time(nullptr));
    std::string text = url;
    const size_t question = text.find('?');
    if (question == std::string::npos)
        text += "?";
    else if (question != text.size() - 1)
        text += "&";
    text += "ZEQ_Time=" + std::to_string(now);
    return text + "&ZEQ_Signature=" + signature(text, secret);
}

int HTTPZEQ::verifySignature(const std::string& text, const std::string& secret) {
    timeval system{};
    gettimeofday(&system, nullptr);
    return verifySignatureAt(text, secret, static_cast<long long>(base::Time::now().ms() / 1000),
                             static_cast<long long>(system.tv_sec));
}

int HTTPZEQ::verifySignatureAt(const std::string& text, const std::string& secret, long long adjustedNow,
                               long long systemNow) {
    if (secret.size() < 20) {
        base::Log::warn(TRACE_ZEQ_SIGNING, "Verify failed: Shared secret too short");
        return SecretTooShort;
    }
    const size_t timeAt = text.find("ZEQ_Time=");
    const size_t timeEnd = timeAt == std::string::npos ? std::string::npos : text.find('&', timeAt);
    if (timeAt == std::string::npos || timeEnd == std::string::npos) {
        base::Log::warn(TRACE_ZEQ_SIGNING, "Verify failed. Can't find ZEQ_Time %d %d!",
                        timeAt == std::string::npos ? -1 : static_cast<int>(timeAt),
                        timeEnd == std::string::npos ? -1 : static_cast<int>(timeEnd));
        return NoTime;
    }
    static const std::string kSignature = "&ZEQ_Signature=";
    const size_t signatureAt = text.find(kSignature);
    const size_t after =
        signatureAt == std::string::npos ? std::string::npos : text.find('&', signatureAt + 1);
    if (signatureAt == std::string::npos || after != std::string::npos) {
        base::Log::warn(TRACE_ZEQ_SIGNING, "Verify failed Can't find ZEQ_Signature %d %d!",
                        signatureAt == std::string::npos ? -1 : static_cast<int>(signatureAt),
                        after == std::string::npos ? -1 : static_cast<int>(after));
        return NoSignature;
    }
    const std::string received = text.substr(signatureAt + kSignature.size());
    if (!sameText(received, signature(text.substr(0, signatureAt), secret))) {
        base::Log::warn(TRACE_ZEQ_SIGNING, "Verify failed: wrong signature %s", received.c_str());
        return BadSignature;
    }
    const unsigned long long signedAt = std::strtoull(text.c_str() + timeAt + 9, nullptr, 10);
    const long long t = static_cast<long long>(signedAt);
    auto inside = [t](long long now) { return t - kWindowSeconds <= now && now <= t + kWindowSeconds; };
    if (!inside(adjustedNow) && !inside(systemNow)) {
        base::Log::warn(
            TRACE_ZEQ_SIGNING,
            "Verify failed. Signature not in time window. Now %s Time %s off %llu (threshold %d)!",
            base::Time(static_cast<uint64_t>(adjustedNow) * 1000).calendarTimeText().c_str(),
            base::Time(signedAt * 1000).calendarTimeText().c_str(),
            static_cast<unsigned long long>(t - adjustedNow), kWindowSeconds);
        return OutsideWindow;
    }
    return Valid;
}

HTTPZEQ::HTTPZEQ() : m_allInterfaces(HTTPConfiguration::allInterfaces) {}

HTTPZEQ::~HTTPZEQ() {
    stopServer();
}

bool HTTPZEQ::init() {
    if (!HTTPConfiguration::checkSecret()) return false;
    if (!ZEQ::init()) return false;
    return startServerIfEnabled();
}

bool HTTPZEQ::shutdown() {
    stopServer();
    return ZEQ::shutdown();
}

void HTTPZEQ::startTelnetServer(const std::string& testDriverAddress) {
    ZEQ::startTelnetServer(testDriverAddress);
    // Every request asks: the answer is kept, not parsed again each time.
    m_testDriverAnnounced = net::ZokIpAddr(testDriverAddress).isValid();
    // Where the server listens was settled by the options; an address
    // announced through a hub parameter never opens it further.
    startServer();
}

bool HTTPZEQ::startServerIfEnabled() {
    if (HTTPConfiguration::disabled) return true;
    return startServer();
}

std::map<std::string, std::string> HTTPZEQ::serverOptions() const {
    std::map<std::string, std::string> options = {
        {"listening_ports", listeningPorts()},
        {"document_root",
         base::Configuration::resolvePath(AppConfiguration::resourcesPath, base::Configuration::dataPath)},
        {"enable_directory_listing", "no"},
        // Every worker is started at once: a stream holds its worker for as
        // long as it is open.
        {"num_threads", "10"},
        {"enable_keep_alive", "yes"},
        {"max_request_size", "4096"},
    };
    base::ConfigData data;
    if (loadConfigMap(data)) {
        for (const auto& entry : data.variant().map()) {
            if (entry.first.size() <= 3 || entry.first.compare(0, 3, "mg_") != 0) continue;
            options[entry.first.substr(3)] =
                entry.second.type() == base::Variant::Type::String ? entry.second.string() : std::string();
        }
    }
    return options;
}

bool HTTPZEQ::startServer() {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_state != ServerState::Stopped) return false;
        m_state = ServerState::Starting;
    }
    const bool started = m_server.start(
        serverOptions(), [this](net::EmbeddedServer::Event event, net::EmbeddedConnection* connection) {
            return handleEvent(event, connection);
        });
    if (!started)
        base::Log::fatal(TRACE_MONGOOSE,
                         "Can't start mongoose on %s - Check that there is not another instance of the "
                         "application running",
                         listeningPorts().c_str());
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_state = started ? ServerState::Running : ServerState::Stopped;
    m_stateChanged.notify_all();
    return started;
}

bool HTTPZEQ::stopServer() {
    if (t_onWorker) {
        base::Log::error(TRACE_MONGOOSE, "The bridge server cannot be stopped from one of its workers");
        return false;
    }
    std::set<std::shared_ptr<EventSourceEventConnection>> streams;
    {
        std::unique_lock<std::mutex> lock(m_stateMutex);
        // A start only binds its ports; it is over long before this.
        m_stateChanged.wait_for(lock, std::chrono::seconds(10),
                                [this] { return m_state != ServerState::Starting; });
        if (m_state != ServerState::Running) return false;
        m_state = ServerState::Stopping;
        streams = m_streams;
    }
    // The streams the hub has not registered yet end as well; from now on
    // none is admitted.
    for (const auto& stream : streams) stream->finish();
    removeAllEventConnections();
    m_server.stop();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_state = ServerState::Stopped;
    m_stateChanged.notify_all();
    return true;
}

bool HTTPZEQ::isRunning() {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_state == ServerState::Running;
}

int HTTPZEQ::port() {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_state == ServerState::Running ? m_server.port() : 0;
}

std::string HTTPZEQ::listeningPorts() const {
    base::ConfigData data;
    if (loadConfigMap(data) && data.variant().map().count("mg_listening_ports"))
        return variantText(data.variant().map().at("mg_listening_ports"), "");
    // The proxy listens on a listener of its own.
    return (m_allInterfaces ? "" : "127.0.0.1:") + std::to_string(HTTPConfiguration::port);
}

bool HTTPZEQ::isLocalRequest(uint32_t clientAddress) {
    // The announced address itself earns no trust: a hub parameter is no
    // proof of who sends from it.
    return clientAddress == kLoopback && m_testDriverAnnounced;
}

HTTPZEQ::Access HTTPZEQ::access(const BridgeRequest& request) {
    const std::string* query = request.query();
    if (query && query->find("ZEQ_Signature=") != std::string::npos &&
        verifySignature(request.path() + "?" + *query, HTTPConfiguration::secret) == Valid)
        return Signed;
    if (!isLocalRequest(request.remoteIp())) return Refused;
    // A page of another site, or one reached through a name that resolves
    // to loopback, must not speak for the local client.
    const std::string port = ":" + std::to_string(request.serverPort());
    auto own = [&port](const std::string& host) {
        return host == "127.0.0.1" + port || host == "localhost" + port;
    };
    const char* host = request.header("Host");
    if (!host || !own(lowered(host))) return Refused;
    const char* origin = request.header("Origin");
    if (origin) {
        const std::string text = lowered(origin);
        if (text.compare(0, 7, "http://") != 0 || !own(text.substr(7))) return Refused;
    }
    return Local;
}

std::string HTTPZEQ::errorPage(int status) {
    const std::string reason = reasonText(status);
    const std::string body =
        "<html><head><title>" + reason +
        "</title></head>\r\n<body>\r\n<h1>Not Found</h1>\r\n<p>The page you are requesting "
        "cannot be loaded! Try again.\r\n</body>\r\n</html>\r\n\r\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/html\r\nCache: no-cache\r\nCache-Control: private\r\nConnection: "
           "keep-alive\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nDate: " + net::httpDate() + "\r\n\r\n" + body;
}

void HTTPZEQ::sendErrorPage(BridgeRequest* connection, int status) {
    const std::string page = errorPage(status);
    const size_t headEnd = page.find("\r\n\r\n") + 4;
    writeReply(connection, page.substr(0, headEnd), page.substr(headEnd));
}

void HTTPZEQ::refuseBody(BridgeRequest* connection, int status) {
    sendErrorPage(connection, status);
    // The server would wait for the body it was told of before it closes.
    const int fd = connection->socket();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool HTTPZEQ::handleEvent(net::EmbeddedServer::Event event, net::EmbeddedConnection* embedded) {
    // Errors get the server's own reply; its log lines are dropped.
    if (event != net::EmbeddedServer::NewRequest) return false;
    t_onWorker = true;
    EmbeddedBridgeRequest request(*embedded);
    return serve(&request);
}

bool HTTPZEQ::serveProxied(net::ProxyConnection& connection, const net::RequestHead& head,
                           const std::string& body) {
    int bridgePort = 0;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_state == ServerState::Running) bridgePort = m_server.port();
    }
    if (bridgePort == 0) return false;
    ProxiedBridgeRequest request(connection, head, body, bridgePort);
    return serve(&request);
}

bool HTTPZEQ::serve(BridgeRequest* connection) {
    const Access granted = access(*connection);
    if (granted == Refused) {
        sendErrorPage(connection, 404);
        return true;
    }
    const std::string& method = connection->method();
    if (method != "POST" && method != "GET" && method != "HEAD") return false;
    return route(connection, granted);
}

bool HTTPZEQ::route(BridgeRequest* connection, Access granted) {
    const std::string& path = connection->path();
    auto begins = [&path](const char* prefix) { return path.compare(0, std::strlen(prefix), prefix) == 0; };
    if (pathMatches(path, "/ipc")) {
        handleIpc(connection, granted);
        return true;
    }
    if (pathMatches(path, "/ping")) {
        sendPing(connection);
        return true;
    }
    if (pathMatches(path, "/uiboot") || pathMatches(path, "/")) {
        sendBootRedirect(connection);
        return true;
    }
    if (path.find("..") != std::string::npos) {
        sendErrorPage(connection, 403);
        return true;
    }
    if (begins("/smaps/")) {
        sendMemoryReport(connection);
        return true;
    }
    if (begins("/local/")) return false;
    if (begins("/http/")) return sendFile(connection, true);
    if (path == "/eventsource" && handleEventSource(connection, granted)) return true;
    if (sendDynamicContent(connection)) return true;
    if (pathMatches(path, "/favicon.ico") || begins("/js/") || begins("/img/") || begins("/css/") ||
        begins("/html/"))
        return sendFile(connection, false);
    sendErrorPage(connection, 404);
    base::Log::warn(TRACE_MONGOOSE, "Unknown path %s", path.c_str());
    return true;
}

void HTTPZEQ::handleIpc(BridgeRequest* connection, Access granted) {
    const bool post = connection->method() == "POST";
    // A GET is what any page can make a browser send (an image, a link):
    // only a signed one may carry a request.
    if (!post && granted != Signed) {
        sendErrorPage(connection, 403);
        return;
    }
    std::string body;
    if (post) {
        // The one framing every server of ours reads.
        const net::BodyFraming framing = net::BodyFraming::of(connection->headers(), kMaxIpcBody);
        if (framing.status) {
            refuseBody(connection, framing.status);
            return;
        }
        const char* expect = connection->header("Expect");
        if (framing.length > 0 && expect && std::strcmp(expect, "100-continue") == 0)
            writeAll(connection, "HTTP/1.1 100 Continue\r\n\r\n", 25);
        body.resize(static_cast<size_t>(framing.length));
        size_t got = 0;
        while (got < body.size()) {
            const int n = connection->read(&body[got], body.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A body shorter than announced is no request.
        if (got < body.size()) {
            refuseBody(connection, 400);
            return;
        }
    }
    base::Variant request;
    if (!body.empty()) {
        const char* type = connection->header("Content-type");
        if (type && std::strcmp(type, "text/plain") == 0) {
            std::istringstream in(body);
            request = base::Variant::fromJSON(in);
        } else {
            request = base::Variant(base::Variant::fromQueryString(body, true));
        }
    } else {
        const base::Variant::StringMap query =
            base::Variant::fromQueryString(connection->query() ? *connection->query() : std::string(), true);
        const auto data = query.find("data");
        std::istringstream in(data == query.end() ? std::string() : variantText(data->second, ""));
        request = base::Variant::fromJSON(in);
    }
    if (request.type() != base::Variant::Type::StringMap) request = base::Variant(base::Variant::StringMap());
    // The pool may be full: then the request is lost, and the client must
    // not take it as taken.
    if (!postRequest(zeq::Request(std::move(request), isLocalRequest(connection->remoteIp()) ? 1 : 0))) {
        sendErrorPage(connection, 503);
        return;
    }
    writeFormatted(
        connection,
        "HTTP/1.1 200 OK\r\nCache: no-cache\r\nConnection: keep-alive\r\nContent-Length: 0\r\nDate: "
        "%s\r\n\r\n",
        net::httpDate().c_str());
}

bool HTTPZEQ::handleEventSource(BridgeRequest* connection, Access granted) {
    auto stream = std::make_shared<EventSourceEventConnection>(connection, connection->query());
    if (granted == Signed) stream->trust();
    if (!stream->sendHeader()) return true;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // A stop has begun: it may already have ended the streams it knew.
        if (m_state != ServerState::Running) return true;
        m_streams.insert(stream);
    }
    addEventConnection(stream);
    stream->waitUntilDone();
    removeEventConnection(stream);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_streams.erase(stream);
    return true;
}

std::string HTTPZEQ::proxyCACertificatePath() {
    return ProxyCertificates::instance().caCertificatePath();
}

}  // namespace http
}  // namespace application
}  // namespace quorvex
