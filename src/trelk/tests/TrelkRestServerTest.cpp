// The REST port end to end: curl and raw sockets for the HTTP routes, the
// python3-websockets client for sessions, the core's listeners for the
// events they raise.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BodyFramingCases.h"
#include "Configuration.h"
#include "LogRecorder.h"
#include "NoDescriptorsLeft.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "RecordingListener.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TraceArea.h"
#include "TrelkError.h"
#include "TrelkInternal.h"
#include "TrelkRestServer.h"
#include "UpgradeRequest.h"
#include "WaitFor.h"

namespace quorvex {
namespace trelk {
namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

// Connects to 127.0.0.1:port; every read waits at most 10 s.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

std::string readToEnd(int fd) {
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
    return reply;
}

std::string exchange(int port, const std::string& request) {
    const int fd = connectTo(port);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const std::string reply = readToEnd(fd);
    ::close(fd);
    return reply;
}

// The connections of the port that this process has accepted: its sockets
// whose local port is the port (the kernel's backlog holds none of them).
size_t acceptedOn(int port) {
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        unsigned int localPort = 0;
        char inode[32] = {0};
        if (std::sscanf(line.c_str(), " %*u: %*8X:%4X %*8X:%*4X %*2X %*X:%*X %*X:%*X %*X %*u %*u %31s",
                        &localPort, inode) == 2 &&
            static_cast<int>(localPort) == port)
            inodes.insert(inode);
    }
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            char target[64] = {0};
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            const std::string text(target, n > 0 ? static_cast<size_t>(n) : 0);
            if (text.rfind("socket:[", 0) == 0 && inodes.count(text.substr(8, text.size() - 9))) ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// The RFC 7231 date the replies carry.
std::string maskDate(const std::string& reply) {
    return std::regex_replace(reply,
                              std::regex("Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                         "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n"),
                              "Date: <date>\r\n");
}

class TrelkRestServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration file's port list keeps the server on loopback.
        m_savedConfigFile = base::Configuration::configFile;
        base::Configuration::configFile =
            dir.write("config.xml",
                      "<config_root><trelk_rest_port>127.0.0.1:0</trelk_rest_port>"
                      "<trelk_allowed_origins>https://remote.example</trelk_allowed_origins></config_root>");
        TrelkInternal::getInstance()->addListener(&listener);
        server = std::make_unique<TrelkRestServer>();
        server->setMaxPostSizeBytes(100);
        ASSERT_TRUE(server->start(9));
        port = server->port();
        ASSERT_GT(port, 0);
        ASSERT_NE(port, 9) << "the configuration file's port list holds";
    }
    void TearDown() override {
        if (server) server->stop();
        server.reset();
        if (TrelkInternal* core = TrelkInternal::existing()) core->removeListener(&listener);
        base::Configuration::configFile = m_savedConfigFile;
    }
    std::unique_ptr<test::PeerProcess> client(const std::string& origin = "") {
        auto peer = std::make_unique<test::PeerProcess>();
        EXPECT_TRUE(peer->launch({ZV_PYTHON3, test::sourcePath("tests/peers/websocket_client.py")}));
        const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
        opened = peer->command("open " + url + (origin.empty() ? "" : " " + origin));
        return peer;
    }

    test::TempDir dir;
    RecordingListener listener;
    std::unique_ptr<TrelkRestServer> server;
    int port = 0;
    std::string opened;

private:
    std::string m_savedConfigFile;
};

TEST_F(TrelkRestServerTest, RepliesByteForByte) {
    const std::string pong =
        "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/plain\r\nConnection: close\r\nDate: "
        "<date>\r\n"
        "Content-Length: 4\r\n\r\npong";
    const std::string ok =
        "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: application/json\r\nConnection: close\r\n"
        "Content-Length: 9\r\nDate: <date>\r\n\r\nstatus=ok";
    // A page of an allowed origin may read the answer.
    const auto okFor = [&](const std::string& origin) {
        return "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n" +
               ok.substr(ok.find("\r\n") + 2);
    };
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string own = "127.0.0.1:" + std::to_string(port);
    const struct {
        const char* name;
        std::string request;
        std::string reply;
        std::string event;  // the incoming message raised, empty for none
    } cases[] = {
        {"ping with a query", "GET /ping?x=1 HTTP/1.1\r\nHost: tv\r\n\r\n", pong, ""},
        {"ping by HEAD", "HEAD /ping HTTP/1.1\r\nHost: tv\r\n\r\n", pong, ""},
        {"ping asking to upgrade", "GET /ping HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         pong, ""},
        {"favicon", "GET /favicon.ico HTTP/1.1\r\n\r\n",
         "HTTP/1.1 301 Moved Temporarily\r\nDate: <date>\r\nLocation: "
         "http://www.quorvex.com/favicon.ico\r\n\r\n",
         ""},
        {"upper-case path is a message", "GET /PING HTTP/1.1\r\nHost: " + own + "\r\n\r\n", ok,
         "incoming /PING Host=" + own + "\n"},
        {"query as the body", "GET /?a=1&b=2 HTTP/1.1\r\nX-A: 1\r\nX-A: 2\r\n\r\n", ok,
         "incoming / X-A=2\na=1&b=2"},
        {"post", "POST /msg?q=1 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", ok,
         "incoming /msg Content-Length=5\nhello"},
        {"post without a length", "POST /msg HTTP/1.1\r\n\r\n", ok, "incoming /msg\n"},
        {"post at the limit", "POST /m HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'), ok,
         "incoming /m Content-Length=100\n" + std::string(100, 'x')},
        {"post over the limit", "POST /m HTTP/1.1\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'x'),
         "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", ""},
        {"post from another site's page",
         "POST /m HTTP/1.1\r\nOrigin: http://evil.example\r\nContent-Length: 1\r\n\r\nx", forbidden, ""},
        {"post from an allowed origin",
         "POST /m HTTP/1.1\r\nOrigin: https://remote.example\r\nContent-Length: 1\r\n\r\nx",
         okFor("https://remote.example"), "incoming /m Content-Length=1 Origin=https://remote.example\nx"},
        {"post from a page of the TV itself",
         "POST /m HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://" + own + "\r\n\r\n",
         okFor("http://" + own), "incoming /m Host=" + own + " Origin=http://" + own + "\n"},
    };
    // The reply goes out before the listeners hear of the message, so a
    // message's event is waited for. A request that raises none could still
    // raise one after its reply: such a line shows up with a later case's
    // event or, once the server has stopped (its handlers have returned),
    // at the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(maskDate(exchange(port, c.request)), c.reply);
        if (c.event.empty()) continue;
        EXPECT_TRUE(listener.waitCount(1));
        EXPECT_EQ(listener.take(), std::vector<std::string>{c.event});
    }
    server->stop();
    EXPECT_EQ(listener.take(), std::vector<std::string>{}) << "events of requests that raise none";
}

TEST_F(TrelkRestServerTest, OtherMethodsAreNotMessages) {
    const std::string reply = exchange(port, "PUT /m HTTP/1.1\r\nContent-Length: 1\r\n\r\nx");
    EXPECT_EQ(reply.find("status=ok"), std::string::npos);
    server->stop();  // its handlers have returned
    EXPECT_TRUE(listener.take().empty());
}

TEST_F(TrelkRestServerTest, ContinueBeforeTheBody) {
    const int fd = connectTo(port);
    const std::string head = "POST /m HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    char interim[64] = {};
    ASSERT_EQ(::recv(fd, interim, 25, MSG_WAITALL), 25);
    EXPECT_EQ(std::string(interim), "HTTP/1.1 100 Continue\r\n\r\n");
    ::send(fd, "abc", 3, MSG_NOSIGNAL);
    const std::string rest = readToEnd(fd);
    ::close(fd);
    EXPECT_EQ(rest.find("100 Continue"), std::string::npos) << "one interim reply";
    EXPECT_NE(rest.find("status=ok"), std::string::npos);
    EXPECT_EQ(listener.waitFor("incoming"), "incoming /m Content-Length=3 Expect=100-continue\nabc");
}

TEST_F(TrelkRestServerTest, CurlPostsAMessage) {
    const auto result =
        test::runCommand({"curl", "-s", "--max-time", "10", "-H", "Expect: 100-continue", "--data-binary",
                          "a=b", "http://127.0.0.1:" + std::to_string(port) + "/x"});
    EXPECT_EQ(result.output, "status=ok");
    EXPECT_NE(listener.waitFor("incoming /x"), "");
}

TEST_F(TrelkRestServerTest, SessionMessagesBothWays) {
    auto peer = client();
    ASSERT_EQ(opened, "open trelk");
    EXPECT_EQ(listener.waitFor("connect"), "connect 127.0.0.1");
    // A text message in two frames that split the euro sign, with a ping
    // between them.
    EXPECT_EQ(peer->command("frames 1:0:61e282 9:1:70 0:1:ac62"), "ok");
    const std::string message = listener.waitFor("message");
    EXPECT_EQ(message, "message 127.0.0.1 127.0.0.1:" + std::to_string(port) +
                           " trelk\na\xE2\x82\xAC"
                           "b");
    EXPECT_EQ(TrelkInternal::getInstance()->SendWebSocketMessage("127.0.0.1", 7, "seven"), TrelkError_OK);
    EXPECT_EQ(TrelkInternal::getInstance()->SendWebSocketMessage("127.0.0.1", 8, "eight \xE2\x82\xAC"),
              TrelkError_OK);
    EXPECT_EQ(peer->command("recv"), "recv " + hex("seven"));
    EXPECT_EQ(peer->command("recv"), "recv " + hex("eight \xE2\x82\xAC"));
    EXPECT_NE(listener.waitFor("sent 127.0.0.1 8"), "");
    EXPECT_EQ(TrelkInternal::getInstance()->SendWebSocketMessage("10.9.9.9", 9, "x"),
              TrelkError_NoConnection);
    EXPECT_EQ(peer->command("close 1000"), "closed 1000");
    EXPECT_NE(listener.waitFor("disconnect"), "");
    test::waitFor(
        [&] { return TrelkInternal::getInstance()->SendWebSocketMessage("127.0.0.1", 10, "x") != 0; }, 5000);
    std::vector<std::string> kinds;
    for (const std::string& line : listener.take()) kinds.push_back(line.substr(0, line.find('\n')));
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"connect 127.0.0.1",
                                        "message 127.0.0.1 127.0.0.1:" + std::to_string(port) + " trelk",
                                        "sent 127.0.0.1 7", "sent 127.0.0.1 8", "disconnect 127.0.0.1"}));
}

TEST_F(TrelkRestServerTest, SecondSessionFromTheSameAddressReplacesTheFirst) {
    auto first = client();
    ASSERT_EQ(opened, "open trelk");
    ASSERT_NE(listener.waitFor("connect"), "");
    auto second = client();
    ASSERT_EQ(opened, "open trelk");
    EXPECT_EQ(first->command("recv"), "closed 1001");
    ASSERT_TRUE(listener.waitCount(3));
    EXPECT_EQ(listener.lines(),
              (std::vector<std::string>{"connect 127.0.0.1", "disconnect 127.0.0.1", "connect 127.0.0.1"}));
    EXPECT_EQ(second->command("text " + hex("still here")), "ok");
    EXPECT_NE(listener.waitFor("message"), "");
}

TEST_F(TrelkRestServerTest, RefusedSessions) {
    auto foreign = client("http://evil.example");
    EXPECT_EQ(opened, "refused 403") << "a page of another site";
    auto allowed = client("https://remote.example");
    EXPECT_EQ(opened, "open trelk");
    allowed.reset();
    ASSERT_NE(listener.waitFor("disconnect"), "");
    // Sessions hold workers: past the limit an upgrade is told to come back.
    // Different addresses of the loopback network are different clients.
    std::vector<int> sockets;
    for (int i = 0; i < TrelkRestServer::kMaxSessions; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7F000010 + i);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string upgrade = upgradeRequest("Host: 127.0.0.1:" + std::to_string(port) + "\r\n");
        ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char reply[512] = {};
        ASSERT_GT(::recv(fd, reply, sizeof reply - 1, 0), 0);
        EXPECT_EQ(std::string(reply).substr(0, 12), "HTTP/1.1 101");
        sockets.push_back(fd);
    }
    auto ninth = client();
    EXPECT_EQ(opened, "refused 503");
    EXPECT_EQ(maskDate(exchange(port, "GET /ping HTTP/1.1\r\n\r\n")).substr(0, 15), "HTTP/1.1 200 OK")
        << "pings still served";
    server->stop();
    for (int fd : sockets) ::close(fd);
    // Each client is reported gone once.
    size_t disconnects = 0;
    for (const std::string& line : listener.lines()) disconnects += line.rfind("disconnect", 0) == 0;
    EXPECT_EQ(disconnects, 1u + TrelkRestServer::kMaxSessions);
}

TEST_F(TrelkRestServerTest, UnmaskedFrameFailsTheSession) {
    const int fd = connectTo(port);
    const std::string upgrade = upgradeRequest("Host: 127.0.0.1\r\n", "keep-alive, Upgrade", "chat, trelk");
    ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
    char reply[512] = {};
    ASSERT_GT(::recv(fd, reply, sizeof reply - 1, 0), 0);
    EXPECT_NE(std::string(reply).find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
              std::string::npos);
    ASSERT_NE(listener.waitFor("connect"), "");
    ::send(fd, "\x81\x02hi", 4, MSG_NOSIGNAL);
    const std::string rest = readToEnd(fd);
    ::close(fd);
    EXPECT_EQ(rest, std::string("\x88\x02\x03\xEA", 4)) << "close 1002";
    EXPECT_NE(listener.waitFor("disconnect"), "");
    EXPECT_EQ(listener.waitFor("message", 100), "");
}

// Every body whose length could be read more than one way is refused before
// any of it becomes a message.
TEST_F(TrelkRestServerTest, BodyLengthsAreReadOneWay) {
    for (const test::BodyFramingCase& c : test::bodyFramingCases()) {
        SCOPED_TRACE(c.name);
        listener.take();
        const std::string post = "POST /m HTTP/1.1\r\n" + c.fields + "\r\n" + c.body;
        const std::string reply = exchange(port, post);
        EXPECT_TRUE(c.answers(test::replyStatus(reply))) << reply;
        EXPECT_EQ("", listener.waitFor("incoming", 200));
    }
}

// The TV's own addresses as Host, and no Origin or an allowed one: pages of
// other sites, sandboxed frames and names rebound to the TV's address are
// refused before any message or upgrade.
TEST_F(TrelkRestServerTest, OtherSitesAndReboundNamesAreRefused) {
    const std::string p = std::to_string(port);
    const struct {
        const char* name;
        std::string fields;
        bool allowed;
    } cases[] = {
        {"a phone app", "Host: 127.0.0.1:" + p + "\r\n", true},
        {"a client without a host", "", true},
        {"the address without its port", "Host: 127.0.0.1\r\n", true},
        {"the address as an IPv6 literal", "Host: [::ffff:127.0.0.1]:" + p + "\r\n", true},
        {"an allowed origin", "Host: 127.0.0.1:" + p + "\r\nOrigin: https://remote.example\r\n", true},
        {"a page of the TV itself", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n",
         true},
        {"a sandboxed frame", "Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n", false},
        {"a local file", "Host: 127.0.0.1:" + p + "\r\nOrigin: file://\r\n", false},
        {"an extension", "Host: 127.0.0.1:" + p + "\r\nOrigin: chrome-extension://abcdef\r\n", false},
        {"another site", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://evil.example\r\n", false},
        {"a page of the TV on another port", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:1\r\n",
         false},
        {"a rebound name", "Host: rebound.example:" + p + "\r\nOrigin: http://rebound.example:" + p + "\r\n",
         false},
        {"a rebound name of a page's own request", "Host: rebound.example:" + p + "\r\n", false},
        {"the address on another port", "Host: 127.0.0.1:1\r\n", false},
        {"an address of another machine", "Host: 192.0.2.1:" + p + "\r\n", false},
        {"two hosts", "Host: 127.0.0.1:" + p + "\r\nHost: rebound.example\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listener.take();
        const std::string post = "POST /m HTTP/1.1\r\n" + c.fields + "Content-Length: 1\r\n\r\nx";
        const std::string reply = exchange(port, post);
        EXPECT_EQ(0u, reply.find(c.allowed ? "HTTP/1.1 200 " : "HTTP/1.1 403 ")) << reply;
        EXPECT_EQ(c.allowed, !listener.waitFor("incoming", c.allowed ? 10000 : 200).empty());
        const int fd = connectTo(port);
        const std::string request = upgradeRequest(c.fields);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char head[13] = {};
        EXPECT_EQ(12, ::recv(fd, head, 12, MSG_WAITALL));
        EXPECT_EQ(c.allowed ? "HTTP/1.1 101" : "HTTP/1.1 403", std::string(head));
        ::close(fd);
        if (c.allowed) {
            EXPECT_NE("", listener.waitFor("disconnect"));
        }
        EXPECT_EQ("", listener.waitFor("message", 0));
    }
}

// RFC 6455 5.2: the most significant bit of a 64-bit payload length must be 0.
TEST_F(TrelkRestServerTest, APayloadLengthWithItsTopBitSetFailsTheSession) {
    const int fd = connectTo(port);
    const std::string upgrade = upgradeRequest("Host: 127.0.0.1\r\n");
    ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
    std::string reply;
    char byte;
    while (reply.find("\r\n\r\n") == std::string::npos && ::recv(fd, &byte, 1, 0) == 1) reply += byte;
    ASSERT_EQ(0u, reply.find("HTTP/1.1 101")) << reply;
    ASSERT_NE(listener.waitFor("connect"), "");
    const std::string frame(
        "\x81\xFF\x80\x00\x00\x00\x00\x00\x00\x05"
        "\x01\x02\x03\x04hello",
        19);
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    EXPECT_EQ(std::string("\x88\x02\x03\xEA", 4), readToEnd(fd)) << "close 1002";
    ::close(fd);
    EXPECT_NE(listener.waitFor("disconnect"), "");
    EXPECT_EQ(listener.waitFor("message", 100), "");
}

// A GET or HEAD that a browser sends for a page (an image, a no-cors fetch,
// a navigation) brings no Origin, so its Fetch metadata or, where the
// browser sends none (plain http), its User-Agent tells it from an app's.
// Only pages of allowed origins get their answers back (CORS).
TEST_F(TrelkRestServerTest, PagesGetNoMessageInAndOnlyAllowedOnesReadAnswers) {
    const std::string browser =
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/156.0.0.0 Safari/537.36\r\n";
    const std::string allowed = "Origin: https://remote.example\r\n";
    const std::string cors = "Access-Control-Allow-Origin: https://remote.example\r\nVary: Origin\r\n";
    const struct {
        const char* name;
        std::string request;
        int status;
        std::string corsFields;  // what the reply must carry; otherwise no such field
    } cases[] = {
        {"a phone app", "GET /m?a=1 HTTP/1.1\r\n\r\n", 200, ""},
        {"an app's HTTP library", "GET /m?a=1 HTTP/1.1\r\nUser-Agent: okhttp/4.12.0\r\n\r\n", 200, ""},
        {"a page's own request",
         "GET /m HTTP/1.1\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n\r\n", 200, ""},
        {"a typed address", "GET /m HTTP/1.1\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n\r\n",
         403, ""},
        {"another site's image",
         "GET /m HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n\r\n", 403, ""},
        {"a site of the same domain", "GET /m HTTP/1.1\r\nSec-Fetch-Site: same-site\r\n\r\n", 403, ""},
        {"a no-cors fetch", "GET /m HTTP/1.1\r\nSec-Fetch-Mode: no-cors\r\n\r\n", 403, ""},
        {"a navigation by HEAD", "HEAD /m HTTP/1.1\r\nSec-Fetch-Mode: navigate\r\n\r\n", 403, ""},
        {"a browser without Fetch metadata", "GET /m?a=1 HTTP/1.1\r\n" + browser + "\r\n", 403, ""},
        {"an allowed page's fetch",
         "GET /m?a=1 HTTP/1.1\r\n" + browser + allowed +
             "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\n\r\n",
         200, cors},
        {"an allowed page's post", "POST /m HTTP/1.1\r\n" + browser + allowed + "Content-Length: 1\r\n\r\nx",
         200, cors},
        {"an allowed page's ping", "GET /ping HTTP/1.1\r\n" + allowed + "\r\n", 200, cors},
        {"a sandboxed frame's post", "POST /m HTTP/1.1\r\nOrigin: null\r\nContent-Length: 1\r\n\r\nx", 403,
         ""},
        {"another site's ping", "GET /ping HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listener.take();
        const std::string reply = exchange(port, c.request);
        EXPECT_EQ(0u, reply.find("HTTP/1.1 " + std::to_string(c.status) + " ")) << reply;
        const size_t headEnd = reply.find("\r\n\r\n");
        const std::string head = reply.substr(0, headEnd);
        if (c.corsFields.empty())
            EXPECT_EQ(std::string::npos, head.find("Access-Control-")) << reply;
        else
            EXPECT_NE(std::string::npos, reply.find("\r\n" + c.corsFields)) << reply;
        const bool message = c.status == 200 && c.request.find("/ping") == std::string::npos;
        EXPECT_EQ(message, !listener.waitFor("incoming", message ? 10000 : 200).empty());
    }
}

TEST_F(TrelkRestServerTest, ShortBodyIsRefused) {
    const int fd = connectTo(port);
    const std::string request = "POST /short HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(60, 'y');
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(readToEnd(fd), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(fd);
    EXPECT_EQ(listener.waitFor("incoming", 200), "");
}

// With no descriptor left in the process the port still knows its own
// addresses (the last list read): a phone's messages naming the TV in Host
// are answered, one every 300 ms for longer than the list is kept before it
// is read again.
TEST_F(TrelkRestServerTest, WithNoDescriptorLeftMessagesNamingTheTvAreAnswered) {
    const std::string request = "POST /message HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Length: 2\r\n\r\nhi";
    ASSERT_EQ(0u, exchange(port, request).find("HTTP/1.1 200 OK\r\n"));
    // A refusal's code has run once too (the sanitizers' type checks need a
    // descriptor the first time).
    ASSERT_EQ(
        0u, exchange(port, "POST /message HTTP/1.1\r\nHost: elsewhere.example\r\nContent-Length: 2\r\n\r\nhi")
                .find("HTTP/1.1 403 "));
    // Taken by the server before the descriptors run out.
    std::vector<int> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(connectTo(port));
    ASSERT_TRUE(test::waitFor([&] { return acceptedOn(port) >= clients.size(); }));
    std::vector<std::string> answers;
    {
        test::NoDescriptorsLeft none;
        ASSERT_TRUE(none.ok());
        for (const int fd : clients) {
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            answers.push_back(readToEnd(fd));
            // The phone's pace.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    for (const int fd : clients) ::close(fd);
    for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(0u, answers[i].find("HTTP/1.1 200 OK\r\n")) << i;
}

TEST_F(TrelkRestServerTest, LimitsAndAFailedStart) {
    test::ScopedRecordingSink logs;
    server->setMaxPostSizeBytes(TrelkRestServer::kAbsoluteMaxPost + 1);
    EXPECT_EQ(server->maxPostSizeBytes(), 100u);
    EXPECT_EQ(logs->texts(TRACE_TRELK),
              std::vector<std::string>{"maxPostSizeBytes exceeds absolut max of 102400 by 1"});
    server->setMaxPostSizeBytes(TrelkRestServer::kAbsoluteMaxPost);
    EXPECT_EQ(server->maxPostSizeBytes(), TrelkRestServer::kAbsoluteMaxPost);
    // A second server on a port that is taken does not start.
    base::Configuration::configFile =
        dir.write("taken.xml", "<config_root><trelk_rest_port>127.0.0.1:" + std::to_string(port) +
                                   "</trelk_rest_port></config_root>");
    TrelkRestServer second;
    EXPECT_FALSE(second.start(port));
    EXPECT_FALSE(second.isRunning());
    EXPECT_EQ(logs->texts(TRACE_TRELK_MONGOOSE),
              std::vector<std::string>{
                  "Can't start TRELK mongoose - Check that there is not another instance of the "
                  "application running"});
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
