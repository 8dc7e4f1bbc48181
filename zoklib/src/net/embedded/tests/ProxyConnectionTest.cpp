#include "ProxyConnection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <openssl/ssl.h>
#include <poll.h>

#include "LoopbackClient.h"
#include "TestCertificates.h"
#include "Time.h"
#include "WaitFor.h"

namespace quorvex {
namespace net {
namespace {

using quorvex::test::connectLoopback;
using quorvex::test::sendAll;

// Runs the handler on each of the next connections to port(), one after
// the other, on a thread of its own.
class Served {
public:
    Served(std::function<void(ProxyConnection&)> handler, int connections = 1) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(0, ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address));
        EXPECT_EQ(0, ::listen(m_listen, 8));
        EXPECT_EQ(0, ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length));
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, handler, connections] {
            for (int i = 0; i < connections; ++i) {
                const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) return;
                SocketConnection connection(client);
                handler(connection);
            }
        });
    }
    ~Served() {
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    uint16_t port() const { return m_port; }

private:
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

uint64_t in(int ms) {
    return base::Time::monoDeadlineMS(static_cast<uint64_t>(ms));
}

TEST(ProxyConnectionTest, AStalledClientMeetsTheDeadline) {
    std::atomic<int64_t> waited{-1};
    Served listener([&](ProxyConnection& connection) {
        char buffer[64];
        // What came is taken; then the wait for more ends at the deadline.
        EXPECT_EQ(16, connection.read(buffer, sizeof buffer, in(5000)));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(-1, connection.read(buffer, sizeof buffer, in(300)));
        waited = test::msSince(start);
    });
    const int client = connectLoopback(listener.port());
    sendAll(client, "GET / HTTP/1.1\r\n");
    ASSERT_TRUE(test::waitFor([&] { return waited >= 0; }, 10000));
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, 5000);
    ::close(client);
}

// A TLS client that has gone (its end closed, then reset by the first bytes
// that reach it) makes a write fail; the process goes on, where a plain
// write() to the socket would raise SIGPIPE.
TEST(ProxyConnectionTest, WritingToAGoneTlsClientFails) {
    test::TestCa ca;
    const test::TestCertificate leaf = ca.issueServer("proxy.test");
    SSL_CTX* server = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(1, SSL_CTX_use_certificate_file(server, leaf.certificatePath.c_str(), SSL_FILETYPE_PEM));
    ASSERT_EQ(1, SSL_CTX_use_PrivateKey_file(server, leaf.keyPath.c_str(), SSL_FILETYPE_PEM));
    std::atomic<int> outcome{-1};
    Served listener([&](ProxyConnection& connection) {
        TlsConnection tls(connection, server);
        if (!tls.accept(in(10000))) return;
        // Until the client has closed its end.
        pollfd entry{connection.descriptor(), POLLRDHUP, 0};
        ::poll(&entry, 1, 10000);
        const bool first = tls.write("x");
        usleep(100000);
        outcome = first && !tls.write(std::string(65536, 'y')) ? 1 : 0;
    });

    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    // TLS 1.2: nothing arrives after the handshake that could stay unread
    // and turn the client's close into a reset.
    SSL_CTX_set_max_proto_version(client, TLS1_2_VERSION);
    const int socket = connectLoopback(listener.port());
    SSL* session = SSL_new(client);
    SSL_set_fd(session, socket);
    ASSERT_EQ(1, SSL_connect(session));
    ::close(socket);
    ASSERT_TRUE(test::waitFor([&] { return outcome >= 0; }, 20000));
    EXPECT_EQ(1, outcome.load());
    SSL_free(session);
    SSL_CTX_free(client);
    SSL_CTX_free(server);
}

}  // namespace
}  // namespace net
}  // namespace quorvex
