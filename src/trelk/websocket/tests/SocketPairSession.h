// A WebSocket server handler whose connection runs on one end of a socket
// pair, already past its opening handshake; the test is the client on the
// other end.
#ifndef QUORVEX_WEBSOCKET_TESTS_SOCKETPAIRSESSION_H
#define QUORVEX_WEBSOCKET_TESTS_SOCKETPAIRSESSION_H

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "WebSocketHandshake.h"

namespace quorvex {
namespace test {

template <typename Server>
struct SocketPairSession {
    int fds[2] = {-1, -1};
    std::shared_ptr<Server> server = std::make_shared<Server>();
    explicit SocketPairSession(const std::string& client = std::string(),
                               const std::string& host = std::string(),
                               WebSocket::Config config = smallBuffer()) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        WebSocket::Request request;
        request.socket = fds[0];
        request.host = host;
        request.client = client;
        request.key = "k";
        EXPECT_EQ(WebSocket::accept(request, "trelk", config, server.get()), 0);
        char reply[512];
        EXPECT_GT(::recv(fds[1], reply, sizeof reply, 0), 0);
    }
    ~SocketPairSession() {
        server->connection.reset();
        ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    static WebSocket::Config smallBuffer() {
        WebSocket::Config config;
        config.bufferSize = 4096;
        return config;
    }
    SocketPairSession(const SocketPairSession&) = delete;
    SocketPairSession& operator=(const SocketPairSession&) = delete;
};

}  // namespace test
}  // namespace quorvex

#endif
