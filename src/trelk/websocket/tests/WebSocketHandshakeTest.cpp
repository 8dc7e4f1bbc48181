#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "WebSocketConnection.h"
#include "WebSocketHandshake.h"

using namespace quorvex::WebSocket;

namespace {

struct Headers {
    std::vector<const char*> names, values;
    Headers(std::initializer_list<std::pair<const char*, const char*>> list) {
        for (const auto& h : list) names.push_back(h.first), values.push_back(h.second);
    }
};

std::string readReply(int fd) {
    std::string out;
    char buffer[2048];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) out.append(buffer, n);
    return out;
}

struct NullHandler : IWebSocketHandler {
    void onMessageBegin(bool) override {}
    void onMessageData(const char*, uint64_t) override {}
    void onMessageComplete() override {}
    void onMessageAbort() override {}
    void onClose() override {}
    bool hasPendingOutput() override { return false; }
    void sendPendingOutput() override {}
};

}  // namespace

TEST(WebSocketHandshakeTest, RequestChecks) {
    const struct {
        const char* name;
        Headers headers;
        int result;
        std::string reply;
        std::vector<std::string> protocols;
    } cases[] = {
        {"letter case",
         {{"connection", "UPGRADE"},
          {"upgrade", "WebSocket"},
          {"Sec-WebSocket-Version", "13"},
          {"Sec-WebSocket-Key", "k"}},
         0,
         "",
         {}},
        {"connection as a token list",
         {{"Connection", "keep-alive, Upgrade"},
          {"Upgrade", "websocket"},
          {"Sec-WebSocket-Version", "13"},
          {"Sec-WebSocket-Key", "k"}},
         0,
         "",
         {}},
        {"no upgrade token", {{"Connection", "keep-alive"}, {"Upgrade", "websocket"}}, -5, "", {}},
        {"no version",
         {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Key", "k"}},
         -5,
         "",
         {}},
        {"no key",
         {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"}},
         -5,
         "HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\n\r\n",
         {}},
        {"protocol lists",
         {{"Connection", "Upgrade"},
          {"Upgrade", "websocket"},
          {"Sec-WebSocket-Version", "13"},
          {"Sec-WebSocket-Key", "k"},
          {"Sec-WebSocket-Protocol", "chat, x"},
          {"Sec-WebSocket-Protocol", "trelk"}},
         0,
         "",
         {"chat", "x", "trelk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        Request request;
        EXPECT_EQ(parseRequest(fds[0], c.headers.names.data(), c.headers.values.data(),
                               static_cast<int>(c.headers.names.size()), "10.0.0.2", request),
                  c.result);
        EXPECT_EQ(readReply(fds[1]), c.reply);
        EXPECT_EQ(request.protocols, c.protocols);
        EXPECT_EQ(request.client, "10.0.0.2");
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

TEST(WebSocketHandshakeTest, AcceptValueOfTheSampleKey) {
    EXPECT_EQ(acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHandshakeTest, AcceptAttachesTheConnectionAndReplies) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Request request;
    request.socket = fds[0];
    request.key = "dGhlIHNhbXBsZSBub25jZQ==";
    request.client = "10.0.0.2";
    Config config;
    initConfig(config);
    config.bufferSize = 4096;
    NullHandler handler;
    EXPECT_EQ(accept(request, "trelk", config, nullptr), -3);
    EXPECT_EQ(accept(request, "trelk", config, &handler), 0);
    const auto first = handler.connection;
    ASSERT_TRUE(first && first->isOpen());
    EXPECT_EQ(readReply(fds[1]),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: trelk\r\n\r\n");
    EXPECT_EQ(accept(request, "trelk", config, &handler), 0);
    EXPECT_NE(handler.connection, first) << "a new connection replaces the old";
    config.bufferSize = 16;  // cannot hold a control frame
    NullHandler other;
    readReply(fds[1]);
    EXPECT_EQ(accept(request, "trelk", config, &other), -1);
    EXPECT_EQ(readReply(fds[1]), "HTTP/1.1 500 Internal Server Error\r\n\r\n");
    EXPECT_EQ(reject(request), 0);
    EXPECT_EQ(readReply(fds[1]), "HTTP/1.1 403 Forbidden\r\n\r\n");
    EXPECT_EQ(connect(&other), -2);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(WebSocketHandshakeTest, FindHeaderContinuesAfterAValue) {
    Headers h{{"A", "1"}, {"b", "2"}, {"a", "3"}};
    const int n = static_cast<int>(h.names.size());
    const char* first = findHeader(h.names.data(), h.values.data(), n, "a");
    ASSERT_STREQ(first, "1");
    EXPECT_STREQ(findHeader(h.names.data(), h.values.data(), n, "a", first), "3");
    EXPECT_STREQ(findHeader(h.names.data(), h.values.data(), n, "a", "not in list"), "1");
    EXPECT_EQ(findHeader(h.names.data(), h.values.data(), 0, "a"), nullptr);
}
