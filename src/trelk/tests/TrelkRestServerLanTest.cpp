// The REST port as the hosts of a hostile home LAN reach it: the TV in a
// network namespace of its own, the other hosts (several addresses) and a
// real browser in another, joined by a veth link.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Configuration.h"
#include "HostileClients.h"
#include "NetNamespace.h"
#include "ProcessRunner.h"
#include "RecordingListener.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TrelkInternal.h"
#include "TrelkRestServer.h"
#include "UpgradeRequest.h"
#include "Variant.h"
#include "WaitFor.h"

namespace quorvex {
namespace trelk {
namespace {

const char kTv[] = "10.78.0.1";

// A TCP client of the TV from one of the LAN's addresses, made in the LAN's
// namespace; reads wait at most 15 s.
int lanClient(const test::NetNamespace& lan, const std::string& from, int port) {
    test::NetNamespace::Enter inside(lan);
    EXPECT_TRUE(inside.ok());
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local)) << from;
    sockaddr_in tv{};
    tv.sin_family = AF_INET;
    tv.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, kTv, &tv.sin_addr);
    const timeval limit{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&tv), sizeof tv)) << from;
    return fd;
}

std::string readAllFrom(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Pings the TV from a LAN address, one connection each.
struct Pings {
    // Microseconds from each connect to the end of its answer, shortest
    // first.
    std::vector<int64_t> sortedUs;
    int answered = 0;
};

Pings pingFrom(const test::NetNamespace& lan, const std::string& from, int port, int count) {
    Pings pings;
    for (int i = 0; i < count; ++i) {
        const auto begun = std::chrono::steady_clock::now();
        const int fd = lanClient(lan, from, port);
        const std::string ping = "GET /ping HTTP/1.1\r\n\r\n";
        ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
        const std::string reply = readAllFrom(fd);
        pings.sortedUs.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun)
                .count());
        ::close(fd);
        if (reply.size() >= 4 && reply.rfind("pong") == reply.size() - 4) ++pings.answered;
    }
    std::sort(pings.sortedUs.begin(), pings.sortedUs.end());
    return pings;
}

class TrelkRestServerLanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_SKIP_WITHOUT_NAMESPACES();
        std::string why;
        ASSERT_TRUE(tv.create(&why)) << why;
        ASSERT_TRUE(lan.create(&why)) << why;
        ASSERT_TRUE(tv.link("v0", std::string(kTv) + "/24", lan, "v1", "10.78.0.2/24"));
        for (const char* address : {"10.78.0.3", "10.78.0.10", "10.78.0.11", "10.78.0.12", "10.78.0.13",
                                    "10.78.0.14", "10.78.0.15", "10.78.0.16", "10.78.0.17"})
            ASSERT_TRUE(lan.ip({"addr", "add", std::string(address) + "/24", "dev", "v1"}));
        // The server's threads and sockets are made in the TV's namespace.
        inside = std::make_unique<test::NetNamespace::Enter>(tv);
        ASSERT_TRUE(inside->ok());
        m_savedConfigFile = base::Configuration::configFile;
        base::Configuration::configFile =
            dir.write("config.xml", std::string("<config_root><trelk_rest_port>") + kTv +
                                        ":0</trelk_rest_port><trelk_allowed_origins>http://"
                                        "allowed.example</trelk_allowed_origins></config_root>");
        TrelkInternal::getInstance()->addListener(&listener);
        server = std::make_unique<TrelkRestServer>();
        ASSERT_TRUE(server->start(9080));
        port = server->port();
    }
    void TearDown() override {
        if (server) server->stop();
        server.reset();
        if (TrelkInternal* core = TrelkInternal::existing()) core->removeListener(&listener);
        if (!m_savedConfigFile.empty() || inside) base::Configuration::configFile = m_savedConfigFile;
        inside.reset();
    }

    test::NetNamespace tv;
    test::NetNamespace lan;
    std::unique_ptr<test::NetNamespace::Enter> inside;
    test::TempDir dir;
    RecordingListener listener;
    std::unique_ptr<TrelkRestServer> server;
    int port = 0;

private:
    std::string m_savedConfigFile;
};

// One host's idle connections and open sessions leave the port to everyone
// else: with 50 idle connections from one host and 8 sessions open, a ping
// from another host is answered within 100 ms.
TEST_F(TrelkRestServerLanTest, IdleConnectionsAndSessionsLeaveThePingFree) {
    std::vector<int> sockets;
    for (int i = 0; i < TrelkRestServer::kMaxSessions; ++i) {
        const int fd = lanClient(lan, "10.78.0." + std::to_string(10 + i), port);
        const std::string upgrade =
            upgradeRequest(std::string("Host: ") + kTv + ":" + std::to_string(port) + "\r\n");
        ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
        char reply[13] = {};
        ASSERT_EQ(12, ::recv(fd, reply, 12, MSG_WAITALL));
        ASSERT_EQ(std::string("HTTP/1.1 101"), reply);
        sockets.push_back(fd);
    }
    for (int i = 0; i < 50; ++i) sockets.push_back(lanClient(lan, "10.78.0.2", port));
    const Pings pings = pingFrom(lan, "10.78.0.3", port, 5);
    const std::vector<int64_t>& times = pings.sortedUs;
    std::printf(
        "ping from another host with 50 idle connections and %d sessions open: median %.2f ms, "
        "longest %.2f ms\n",
        TrelkRestServer::kMaxSessions, times[2] / 1000.0, times.back() / 1000.0);
    RecordProperty("ping_us_longest", static_cast<int>(times.back()));
    EXPECT_EQ(5, pings.answered);
    EXPECT_LT(times.back(), 100000);
    for (const int fd : sockets) ::close(fd);
}

// 50 hosts with six slow heads each are more than the port holds at once;
// the TV gives up the connection quiet longest, so every ping of a phone is
// answered, in a few milliseconds on an idle machine.
TEST_F(TrelkRestServerLanTest, SlowHeadsFromManyAddressesLeaveThePingFree) {
    std::vector<std::string> sources;
    for (int i = 100; i < 150; ++i) {
        sources.push_back("10.78.0." + std::to_string(i));
        ASSERT_TRUE(lan.ip({"addr", "add", sources.back() + "/24", "dev", "v1"}));
    }
    test::PortExchanges exchanges;
    exchanges.request = "GET /ping HTTP/1.1\r\n\r\n";
    exchanges.expect = "pong";
    test::HostileClients heads(lan, sources, "10.78.0.3", kTv, port, exchanges);
    ASSERT_TRUE(heads.ready());
    ASSERT_TRUE(heads.start({test::AttackShape::SlowHeads, 50, 6}));
    // The table is full once the TV has ended one of them (over its total,
    // or to make room for another).
    ASSERT_TRUE(test::waitFor([&] { return test::HostileClients::count(heads.stats(), "ended") > 0; }, 30000))
        << heads.stats();
    test::AttackRow pings;
    ASSERT_TRUE(heads.measure(20, 0, pings));
    const std::string stopped = heads.stop();
    std::printf(
        "phone's pings beside 50 hosts with 6 slow heads each: %d of 20 answered, median %.2f ms, "
        "longest %.2f ms (%s)\n",
        pings.answered, pings.medianUs / 1000.0, pings.longestUs / 1000.0, stopped.c_str());
    EXPECT_EQ(20, pings.answered);
    // Unloaded, the longest takes a few ms; a loaded two-core machine has
    // seen single ones over 100 ms, so the longest bound only catches a
    // ping that waits for the others' time-outs (3 s).
    EXPECT_LT(pings.medianUs, 100000);
    EXPECT_LT(pings.longestUs, 1000000);
}

// A body the client ends before its length does is refused, never a
// message. (This port takes no chunked bodies: 411.)
TEST_F(TrelkRestServerLanTest, ABodyCutShortIsRefused) {
    const std::string request = std::string("POST /cut HTTP/1.1\r\nHost: ") + kTv + ":" +
                                std::to_string(port) + "\r\nContent-Length: 100\r\n\r\n" +
                                std::string(60, 'y');
    const int fd = lanClient(lan, "10.78.0.2", port);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    const std::string reply = readAllFrom(fd);
    ::close(fd);
    EXPECT_EQ(0u, reply.find("HTTP/1.1 400 ")) << reply;
    EXPECT_EQ("", listener.waitFor("incoming", 500));
}

// A real browser on the LAN: neither a sandboxed frame of another site
// (Origin "null"), nor a page whose name was rebound to the TV's address
// (Host and Origin agree on that name), nor the GETs a page sends without
// an Origin (images, no-cors fetches, navigations) get a session or a
// message; a page of an allowed origin reads the TV's answers, another
// page does not.
TEST_F(TrelkRestServerLanTest, BrowserPagesOfOtherSitesAreRefused) {
    const test::CommandResult run =
        test::runCommand({"timeout", "180", "ip", "netns", "exec", lan.name(), ZV_PYTHON3,
                          test::sourcePath("src/trelk/tests/trelk_browser_check.py"),
                          std::string(kTv) + ":" + std::to_string(port), "10.78.0.2"});
    ASSERT_EQ(0, run.exitCode) << run.output;
    std::istringstream in(run.output);
    const base::Variant result = base::Variant::fromJSON(in);
    EXPECT_EQ("closed 1006", result["sandboxed"].mapString("ws")) << run.output;
    EXPECT_EQ("closed 1006", result["rebound"].mapString("ws")) << run.output;
    EXPECT_EQ(403, result["rebound"].mapInt("post")) << run.output;
    EXPECT_EQ(403, result["rebound"].mapInt("get")) << run.output;
    EXPECT_EQ("settled", result["lan"].mapString("frame")) << run.output;
    EXPECT_EQ("status=ok", result["allowed"].mapString("get")) << run.output;
    EXPECT_EQ("status=ok", result["allowed"].mapString("post")) << run.output;
    EXPECT_EQ("failed", result["other"].mapString("get")) << run.output;
    EXPECT_EQ("failed", result["other"].mapString("post")) << run.output;
    EXPECT_NE("", listener.waitFor("incoming /read-post"));
    for (const std::string& line : listener.lines()) {
        if (line.rfind("incoming /read-", 0) == 0) {
            EXPECT_NE(std::string::npos, line.find("Origin=http://allowed.example")) << line;
            continue;
        }
        EXPECT_NE(0u, line.rfind("incoming", 0)) << line;
        EXPECT_NE(0u, line.rfind("message", 0)) << line;
        EXPECT_NE(0u, line.rfind("connect", 0)) << line;
    }
    // A phone app on the same host, without an Origin, is served.
    const int fd = lanClient(lan, "10.78.0.2", port);
    const std::string post = std::string("POST /app HTTP/1.1\r\nHost: ") + kTv + ":" + std::to_string(port) +
                             "\r\nContent-Length: 2\r\n\r\nhi";
    ::send(fd, post.data(), post.size(), MSG_NOSIGNAL);
    EXPECT_NE(std::string::npos, readAllFrom(fd).find("status=ok"));
    ::close(fd);
    EXPECT_NE("", listener.waitFor("incoming /app"));
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
