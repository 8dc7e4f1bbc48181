// The hostile-client kit judges the well-behaved client by its own time with
// nobody attacking, measured in the same run: a server whose answers stall
// now and then for every client alike (a loaded machine) is served on time;
// one that holds the client while attackers are in is not, nor one slow for
// every client.
#include "HostileClients.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackClient.h"

namespace quorvex {
namespace test {
namespace {

// Answers "pong" to each request's head on loopback, after the delay the
// number of connections open at that moment and the request's number (from
// 0) give; a thread a connection.
class PacedPingServer {
public:
    explicit PacedPingServer(std::function<int(int open, int nth)> delayMs) : m_delayMs(std::move(delayMs)) {
        m_listener = listenLoopback(128, m_port);
        if (m_listener < 0) return;
        m_acceptor = std::thread([this] { accept(); });
    }
    ~PacedPingServer() {
        m_stop = true;
        if (m_acceptor.joinable()) m_acceptor.join();
        {
            std::lock_guard<std::mutex> hold(m_lock);
            for (const int fd : m_open) ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& connection : m_connections) connection.join();
        if (m_listener >= 0) ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    void accept() {
        while (!m_stop) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 50) != 1) continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> hold(m_lock);
            m_open.push_back(fd);
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        std::string head;
        char buffer[4096];
        ssize_t got;
        while (head.find("\r\n\r\n") == std::string::npos && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            head.append(buffer, static_cast<size_t>(got));
        if (head.find("\r\n\r\n") != std::string::npos) {
            int open;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                open = static_cast<int>(m_open.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs(open, m_requests++)));
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\npong";
            ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_open.erase(std::find(m_open.begin(), m_open.end(), fd));
        ::close(fd);
    }

    const std::function<int(int, int)> m_delayMs;
    std::atomic<int> m_requests{0};
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<int> m_open;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

TEST(HostileClientsTest, TheWellBehavedClientIsJudgedByItsOwnTimeWithNobodyAttacking) {
    if (::geteuid() != 0) GTEST_SKIP() << "running the attackers as another user (nobody) needs root";
    struct Case {
        const char* server;
        std::function<int(int, int)> delayMs;
        const char* shortfall;  // what the row falls short of; null: nothing
    };
    const int bound = static_cast<int>(HostileClients::kBoundUs / 1000);
    const int goal = static_cast<int>(HostileClients::kGoalUs / 1000);
    const Case cases[] = {
        // Every fourth answer past the kit's bound, whoever asks, as on a
        // machine loaded beyond two sanitized cores.
        {"stalling now and then for everyone alike",
         [bound](int, int nth) { return nth % 4 == 1 ? bound + 50 : 5; }, nullptr},
        // Quick alone, past twice the bound while attackers hold
        // connections: a loaded machine would have to take its lone answers
        // past a fifth of the bound to hide it.
        {"holding the client while attackers are in",
         [bound](int open, int) { return open > 1 ? 2 * bound + 200 : 5; }, "the longest took"},
        // Within the bound, past the goal for every answer.
        {"slow for every client", [goal](int, int) { return goal + 50; },
         "with nobody attacking the median took"},
    };
    for (const Case& test : cases) {
        PacedPingServer server(test.delayMs);
        ASSERT_NE(0, server.port());
        PortExchanges exchanges;
        exchanges.request = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        exchanges.expect = "pong";
        exchanges.largest = exchanges.request;
        exchanges.largestExpect = exchanges.expect;
        HostileClients kit(65534, {"127.0.4.2", "127.0.4.3"}, "127.0.0.1", server.port(), exchanges);
        ASSERT_TRUE(kit.ready()) << test.server;
        const AttackRow row = kit.run({AttackShape::SlowHeads, 2, 2}, 4, 10);
        const std::string shortfalls = HostileClients::shortfalls(row, false);
        if (!test.shortfall)
            EXPECT_EQ("", shortfalls) << test.server;
        else
            EXPECT_NE(std::string::npos, shortfalls.find(test.shortfall))
                << test.server << ": " << shortfalls;
        std::printf("%s", kit.table(std::string("A server ") + test.server + ":").c_str());
    }
}

}  // namespace
}  // namespace test
}  // namespace quorvex
