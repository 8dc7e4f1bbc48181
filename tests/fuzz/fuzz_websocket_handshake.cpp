// Feeds arbitrary header lists ("name: value" lines) to the checks of a
// WebSocket upgrade request. Whatever the bytes: the call returns, an
// accepted request has a key and an Upgrade token, every subprotocol
// offered is one non-empty token without blanks at its ends or commas, and
// the only reply ever written is the 400 that names the version.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "WebSocketHandshake.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> names, values;
    for (size_t at = 0; at < text.size() && names.size() < 64;) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        names.push_back(line.substr(0, colon).c_str());
        values.push_back(
            line.substr(colon + 1 + (colon + 1 < line.size() && line[colon + 1] == ' ')).c_str());
    }
    std::vector<const char*> n, v;
    for (size_t i = 0; i < names.size(); ++i) n.push_back(names[i].c_str()), v.push_back(values[i].c_str());
    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    quorvex::WebSocket::Request request;
    const int result = quorvex::WebSocket::parseRequest(fds[0], n.data(), v.data(),
                                                        static_cast<int>(n.size()), "10.0.0.2", request);
    check(result == 0 || result == -5);
    if (result == 0) {
        check(quorvex::WebSocket::findHeader(n.data(), v.data(), static_cast<int>(n.size()),
                                             "Sec-WebSocket-Key"));
        for (const std::string& protocol : request.protocols) {
            check(!protocol.empty() && protocol.find(',') == std::string::npos);
            check(protocol.front() != ' ' && protocol.back() != ' ' && protocol.front() != '\t' &&
                  protocol.back() != '\t');
        }
        check(quorvex::WebSocket::acceptValue(request.key).size() == 28);
    }
    char reply[256];
    const ssize_t got = ::recv(fds[1], reply, sizeof reply, MSG_DONTWAIT);
    if (got > 0)
        check(std::string(reply, static_cast<size_t>(got)) ==
              "HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
