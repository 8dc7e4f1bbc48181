#include "WebSocketHandshake.h"

#include <openssl/sha.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Base64.h"
#include "Log.h"
#include "TraceArea.h"
#include "WebSocketConnection.h"
#include "WebSocketFrame.h"

namespace quorvex {
namespace WebSocket {

namespace {

constexpr size_t kReplyLimit = 1024;

}  // namespace

std::vector<std::string> splitTokenList(const std::string& value) {
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at <= value.size()) {
        size_t end = value.find(',', at);
        if (end == std::string::npos) end = value.size();
        size_t first = at, last = end;
        while (first < last && (value[first] == ' ' || value[first] == '\t')) ++first;
        while (last > first && (value[last - 1] == ' ' || value[last - 1] == '\t')) --last;
        if (last > first) tokens.push_back(value.substr(first, last - first));
        at = end + 1;
    }
    return tokens;
}

const char* findHeader(const char* const* names, const char* const* values, int count, const char* name,
                       const char* after) {
    if (!names || !values || count <= 0 || !name) return nullptr;
    int start = 0;
    if (after)
        for (int i = 0; i < count; ++i)
            if (values[i] == after) {
                start = i + 1;
                break;
            }
    for (int i = start; i < count; ++i)
        if (names[i] && values[i] && strcasecmp(names[i], name) == 0) return values[i];
    return nullptr;
}

int parseRequest(int socket, const char* const* names, const char* const* values, int count,
                 const std::string& client, Request& request) {
    request.socket = socket;
    request.client = client;
    // Connection is a token list ("keep-alive, Upgrade" from browsers).
    bool upgrade = false;
    for (const char* v = findHeader(names, values, count, "Connection"); v;
         v = findHeader(names, values, count, "Connection", v))
        for (const std::string& token : splitTokenList(v))
            if (strcasecmp(token.c_str(), "Upgrade") == 0) upgrade = true;
    if (!upgrade) {
        base::Log::error(TRACE_WEBSOCKET, "Invalid Connection/upgrade header in WebSocket request");
        return ProtocolViolation;
    }
    const char* upgradeValue = findHeader(names, values, count, "Upgrade");
    if (!upgradeValue || strcasecmp(upgradeValue, "websocket") != 0) {
        base::Log::error(TRACE_WEBSOCKET, "Invalid upgrade/WebSocket header in WebSocket request");
        return ProtocolViolation;
    }
    const char* host = findHeader(names, values, count, "Host");
    const char* origin = findHeader(names, values, count, "Origin");
    request.host = host ? host : "";
    request.origin = origin ? origin : "";
    const char* version = findHeader(names, values, count, "Sec-WebSocket-Version");
    if (!version || strcmp(version, "13") != 0) {
        base::Log::error(TRACE_WEBSOCKET, "Invalid version in WebSocket request");
        return ProtocolViolation;
    }
    const char* key = findHeader(names, values, count, "Sec-WebSocket-Key");
    if (!key) {
        base::Log::error(TRACE_WEBSOCKET, "No access key in WebSocket request");
        sendFormatted(socket, "HTTP/1.1 400 Bad Request\r\n%s: %s\r\n\r\n", "Sec-WebSocket-Version", "13");
        return ProtocolViolation;
    }
    request.key = key;
    // Subprotocols are a comma-separated list; blanks around them are
    // optional white space.
    for (const char* v = findHeader(names, values, count, "Sec-WebSocket-Protocol"); v;
         v = findHeader(names, values, count, "Sec-WebSocket-Protocol", v))
        for (const std::string& token : splitTokenList(v)) request.protocols.push_back(token);
    return Ok;
}

void initConfig(Config& config) {
    config = Config();
}

std::string acceptValue(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base::Base64::encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

int accept(const Request& request, const std::string& subprotocol, const Config& config,
           IWebSocketHandler* handler) {
    if (!handler) return BadArgument;
    auto connection =
        std::make_shared<Connection>(request.socket, request.host, request.client, subprotocol, handler);
    if (!connection->init(config)) {
        base::Log::warn(TRACE_WEBSOCKET, "Could not allocate receive buffer %lld",
                        static_cast<long long>(config.bufferSize));
        connection.reset();
        sendFormatted(request.socket, "HTTP/1.1 500 Internal Server Error\r\n\r\n");
        return NoBuffer;
    }
    handler->connection = connection;
    const bool sent = sendFormatted(
        request.socket, "HTTP/1.1 101 Switching Protocols\r\n%s: %s\r\n%s: %s\r\n%s: %s\r\n%s: %s\r\n\r\n",
        "Upgrade", "websocket", "Connection", "Upgrade", "Sec-WebSocket-Accept",
        acceptValue(request.key).c_str(), "Sec-WebSocket-Protocol", subprotocol.c_str());
    return sent ? Ok : SocketFailure;
}

int reject(const Request& request) {
    sendFormatted(request.socket, "HTTP/1.1 403 Forbidden\r\n\r\n");
    return Ok;
}

int connect(IWebSocketHandler* handler) {
    if (!handler) return BadArgument;
    base::Log::error(TRACE_WEBSOCKET, "Client connections not supported yet");
    return WrongState;
}

bool sendFormatted(int socket, const char* format, ...) {
    char text[kReplyLimit + 1];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return false;
    size_t length = static_cast<size_t>(n);
    if (length > kReplyLimit) {
        base::Log::error(TRACE_WEBSOCKET, "Data truncated to %d bytes", static_cast<int>(kReplyLimit));
        length = kReplyLimit;
    }
    if (length == 0) return true;
    // A reply to a request just read fits a fresh socket's buffer: one that
    // does not take it is not waited for.
    const iovec part{text, length};
    const ssize_t sent = sendSome(socket, &part, 1, 0, false, "data");
    if (sent < 0) return false;
    if (static_cast<size_t>(sent) < length) {
        base::Log::error(TRACE_WEBSOCKET, "Only sent %zu of %d bytes", static_cast<size_t>(sent),
                         static_cast<int>(length));
        return false;
    }
    return true;
}

}  // namespace WebSocket
}  // namespace quorvex
