#ifndef QUORVEX_WEBSOCKET_WEBSOCKETHANDSHAKE_H
#define QUORVEX_WEBSOCKET_WEBSOCKETHANDSHAKE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "WebSocketConnection.h"

namespace quorvex {
namespace WebSocket {

// An upgrade request as the checks found it.
struct Request {
    std::string host;
    std::string origin;
    std::string client;
    std::string key;
    std::vector<std::string> protocols;
    int socket = -1;
};

// 0 for a valid upgrade request, else -5 (logged; a request without a key
// is answered 400 with the version we speak).
int parseRequest(int socket, const char* const* names, const char* const* values, int count,
                 const std::string& client, Request& request);
void initConfig(Config& config);
// 0: connection made, attached to the handler and 101 sent; -3 without a
// handler; -1 without a receive buffer (500 sent); -4 when the 101 reply
// did not go out.
int accept(const Request& request, const std::string& subprotocol, const Config& config,
           IWebSocketHandler* handler);
// Sends "403 Forbidden"; 0.
int reject(const Request& request);
// Client connections are not offered: -3 without a handler, else -2.
int connect(IWebSocketHandler* handler);
// The value of the first header named name (any case) after the header
// whose value is after (from the first when after is null or not in the
// list); null when none.
const char* findHeader(const char* const* names, const char* const* values, int count, const char* name,
                       const char* after = nullptr);
// Formats into at most 1024 bytes and sends it in one send that does not
// wait; false (logged) when the socket did not take all of it.
bool sendFormatted(int socket, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The Sec-WebSocket-Accept value of a key.
std::string acceptValue(const std::string& key);
// The tokens of a comma-separated header list, blanks trimmed, empty ones
// left out.
std::vector<std::string> splitTokenList(const std::string& value);

}  // namespace WebSocket
}  // namespace quorvex

#endif
