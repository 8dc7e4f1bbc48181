#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "EmbeddedServer.h"

using quorvex::net::EmbeddedConnection;
using quorvex::net::EmbeddedServer;

namespace {

// Sends a raw request to 127.0.0.1:port and reads until the server closes.
std::string exchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
    ::close(fd);
    return reply;
}

struct Seen {
    std::mutex mutex;
    std::string method, path, query, host;
    bool hasQuery = false;
    uint32_t ip = 0;
    bool socketFound = false;
};

}  // namespace

TEST(EmbeddedServerTest, OptionsTheServerDoesNotKnowAreDropped) {
    std::vector<std::string> dropped;
    const auto accepted = EmbeddedServer::acceptedOptions(
        {{"num_threads", "5"}, {"no_such_option", "1"}, {"enable_directory_listing", "no"}}, &dropped);
    EXPECT_EQ(accepted,
              (std::map<std::string, std::string>{{"enable_directory_listing", "no"}, {"num_threads", "5"}}));
    EXPECT_EQ(dropped, std::vector<std::string>{"no_such_option"});
    EXPECT_EQ(EmbeddedServer::acceptedOptions({{"max_threads", "10"}}, nullptr),
              (std::map<std::string, std::string>{{"num_threads", "10"}}));
}

TEST(EmbeddedServerTest, RequestReachesTheCallbackWithItsSocket) {
    struct sigaction before;
    sigaction(SIGCHLD, nullptr, &before);
    Seen seen;
    EmbeddedServer server;
    ASSERT_TRUE(server.start({{"listening_ports", "127.0.0.1:0"}, {"num_threads", "2"}, {"bogus", "x"}},
                             [&](EmbeddedServer::Event event, EmbeddedConnection* connection) {
                                 if (event != EmbeddedServer::NewRequest) return false;
                                 std::lock_guard<std::mutex> lock(seen.mutex);
                                 seen.method = connection->method();
                                 seen.path = connection->path();
                                 seen.hasQuery = connection->query() != nullptr;
                                 if (seen.hasQuery) seen.query = *connection->query();
                                 seen.host = connection->header("HOST") ? connection->header("HOST") : "";
                                 seen.ip = connection->remoteIp();
                                 const int fd = connection->socket();
                                 seen.socketFound = fd >= 0;
                                 const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                                 // Straight on the socket: the server does not touch it meanwhile.
                                 if (fd >= 0) ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                                 return true;
                             }));
    struct sigaction after;
    sigaction(SIGCHLD, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "SIGCHLD put back";
    ASSERT_GT(server.port(), 0);
    const std::string reply =
        exchange(server.port(), "GET /img/../x?a=1&b=2 HTTP/1.1\r\nHost: tv\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/img/../x") << "dot segments as sent";
    EXPECT_TRUE(seen.hasQuery);
    EXPECT_EQ(seen.query, "a=1&b=2");
    EXPECT_EQ(seen.host, "tv");
    EXPECT_EQ(seen.ip, 0x7F000001u);
    EXPECT_TRUE(seen.socketFound);
    server.stop();
    EXPECT_FALSE(server.isRunning());
}

TEST(EmbeddedServerTest, TakenPortFailsTheStart) {
    EmbeddedServer first, second;
    ASSERT_TRUE(first.start({{"listening_ports", "127.0.0.1:0"}, {"num_threads", "1"}}, nullptr));
    EXPECT_FALSE(second.start(
        {{"listening_ports", "127.0.0.1:" + std::to_string(first.port())}, {"num_threads", "1"}}, nullptr));
}
