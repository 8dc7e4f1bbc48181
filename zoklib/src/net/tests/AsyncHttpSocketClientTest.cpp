#include "AsyncHttpSocketClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "DnsTestPeer.h"
#include "HttpTestSupport.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "TestPaths.h"

namespace quorvex {
namespace net {
namespace {

using test::ClientHarness;
using test::RecordingDnsListener;
typedef std::vector<std::string> Texts;

TEST(AsyncHttpSocketClientTest, WaitWithoutActivityReturnsAtItsTimeOut) {
    ClientHarness harness;
    std::vector<std::shared_ptr<IAsyncHttpConnection>> ready;
    EXPECT_EQ(0, harness.client->wait(ready, MicroTime::ZERO));
    const MicroTime start = MicroTime::now();
    EXPECT_EQ(0, harness.client->wait(ready, MicroTime(50000)));
    EXPECT_LE(MicroTime(50000), MicroTime::now() - start);
    EXPECT_TRUE(ready.empty());
}

TEST(AsyncHttpSocketClientTest, EveryWakeIsReportedOnce) {
    ClientHarness harness;
    std::vector<std::shared_ptr<IAsyncHttpConnection>> ready;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, harness.client->wake());
    // Unconsumed, the same wake-up is reported again.
    EXPECT_EQ(IAsyncHttpClient::WAKE, harness.client->wait(ready, MicroTime::INFINITE));
    EXPECT_EQ(IAsyncHttpClient::WAKE, harness.client->wait(ready, MicroTime::INFINITE));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(IAsyncHttpClient::WAKE, harness.client->wait(ready, MicroTime::INFINITE));
        EXPECT_EQ(0, harness.client->consumeWake());
    }
    EXPECT_EQ(0, harness.client->wait(ready, MicroTime::ZERO));

    // A wake from another thread ends a wait without limit.
    std::thread waker([&] { harness.client->wake(); });
    EXPECT_EQ(IAsyncHttpClient::WAKE, harness.client->wait(ready, MicroTime::INFINITE));
    waker.join();
    EXPECT_EQ(0, harness.client->consumeWake());
}

TEST(AsyncHttpSocketClientTest, ReadyExternalDescriptorEndsTheWait) {
    ClientHarness harness;
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(1, write(fds[1], "x", 1));
    harness.client->setExternalDescriptors({{fds[1], POLLIN, 0}, {fds[0], POLLIN, 0}});
    std::vector<std::shared_ptr<IAsyncHttpConnection>> ready;
    EXPECT_EQ(0, harness.client->wait(ready, MicroTime::INFINITE));
    // What the wait saw of each.
    ASSERT_EQ(2u, harness.client->getExternalDescriptors().size());
    EXPECT_EQ(0, harness.client->getExternalDescriptors()[0].revents);
    EXPECT_EQ(POLLIN, harness.client->getExternalDescriptors()[1].revents);
    harness.client->setExternalDescriptors({});
    EXPECT_EQ(0, harness.client->wait(ready, MicroTime::ZERO));
    close(fds[0]);
    close(fds[1]);
}

TEST(AsyncHttpSocketClientTest, RefusedPortFailsTheConnection) {
    // A bound socket that does not listen: its port refuses, and nobody else
    // can take it meanwhile.
    uint16_t port = 0;
    const int bound = test::boundLoopbackSocket(false, port);
    ASSERT_GE(bound, 0);

    ClientHarness harness;
    std::shared_ptr<IAsyncHttpConnection> connection;
    const int result = harness.client->openConnection("127.0.0.1", port, 0, &harness.listener, connection);
    if (result == -58) {
        // Refused at once: the connection is not kept.
        EXPECT_FALSE(connection);
        EXPECT_EQ(-58, harness.client->getLastError());
        EXPECT_EQ(ECONNREFUSED, harness.client->getLastSystemError());
    } else {
        // Or refused while connecting.
        ASSERT_EQ(-11, result);
        ASSERT_TRUE(harness.waitFor(connection, MicroTime(5000000)));
        EXPECT_EQ(CONNECTION_FAILED, connection->getState());
        EXPECT_EQ(-58, connection->getErrorCode());
    }
    EXPECT_EQ("attemptFailed -58 127.0.0.1", harness.listener.calls.at(1));
    EXPECT_EQ("failed -81", harness.listener.calls.at(2));
    close(bound);
}

TEST(AsyncHttpSocketClientTest, ClosingAConnectionOfAnotherClientOrTwiceChangesNothing) {
    uint16_t port = 0;
    const int server = test::boundLoopbackSocket(true, port);
    ASSERT_GE(server, 0);
    ClientHarness harness, other;
    auto foreign = other.connect("127.0.0.1", port);
    ASSERT_EQ(CONNECTION_IDLE, foreign->getState());
    EXPECT_EQ(-3, harness.client->closeConnection(foreign));
    EXPECT_EQ(-3, harness.client->closeConnection(nullptr));
    EXPECT_EQ(CONNECTION_IDLE, foreign->getState());
    EXPECT_EQ(0, other.client->closeConnection(foreign));
    EXPECT_EQ(CONNECTION_CLOSED, foreign->getState());
    EXPECT_EQ(-3, other.client->closeConnection(foreign));
    close(server);
}

// Connections opened by host name, resolved by the DNS manager against the
// DNS peer.
class AsyncHttpSocketClientDnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0, dns.port());
        DnsManager::Config config;
        config.servers = {dns.server()};
        config.lookupTimeout = MicroTime(3000000);
        config.lookupRetries = 1;
        DnsManager::configure(config);
        DnsManager::init();
        harness.reset(new ClientHarness(&lookups));
        server = test::boundLoopbackSocket(true, port);
        ASSERT_GE(server, 0);
    }
    void TearDown() override {
        harness.reset();
        DnsManager::shutdown();
        if (server >= 0) close(server);
    }
    std::shared_ptr<IAsyncHttpConnection> open(const std::string& host, int expected) {
        std::shared_ptr<IAsyncHttpConnection> connection;
        EXPECT_EQ(expected, harness->client->openConnection(host, port, 0, &harness->listener, connection));
        return connection;
    }
    // Runs the wait until the connection is past its lookup and connect.
    void settle(const std::shared_ptr<IAsyncHttpConnection>& connection) {
        while (connection->getState() < CONNECTION_IDLE && harness->waitFor(connection, MicroTime(10000000)))
            connection->takeEvent();
    }

    DnsTestPeer dns;
    RecordingDnsListener lookups;
    std::unique_ptr<ClientHarness> harness;
    int server = -1;
    uint16_t port = 0;
};

TEST_F(AsyncHttpSocketClientDnsTest, NamedHostIsResolvedInTheWaitThenConnected) {
    dns.set("media.test", R"({"cname":"edge.test","a":["127.0.0.1"],"ttl":30,"delay":0.1})");
    const MicroTime before = MicroTime::now();
    auto connection = open("media.test", -11);
    ASSERT_TRUE(connection);
    EXPECT_EQ(CONNECTION_CREATED, connection->getState());
    ASSERT_TRUE(harness->waitFor(connection, MicroTime(10000000)));
    connection->takeEvent();
    settle(connection);
    const MicroTime took = MicroTime::now() - before;
    EXPECT_EQ(CONNECTION_IDLE, connection->getState());
    EXPECT_EQ("127.0.0.1", connection->getRemoteAddress());
    EXPECT_EQ((Texts{"attemptStarted 127.0.0.1", "established 127.0.0.1"}), harness->listener.calls);

    // One report, with the aliases before the name and the TTL in seconds.
    ASSERT_EQ(Texts{"succeeded media.test edge.test = 127.0.0.1/30"}, lookups.calls);
    EXPECT_LE(MicroTime(100000), lookups.durations[0]);
    EXPECT_GE(took, lookups.durations[0]);
    EXPECT_EQ(Texts{dns.server()}, lookups.configs[0].servers);
    EXPECT_EQ(MicroTime(3000000), lookups.configs[0].lookupTimeout);

    // Now cached: the next connection starts connecting at once.
    std::shared_ptr<IAsyncHttpConnection> again;
    const int result = harness->client->openConnection("media.test", port, 0, nullptr, again);
    EXPECT_TRUE(result == 0 || result == -11) << result;
    ASSERT_TRUE(again);
    EXPECT_NE(CONNECTION_CREATED, again->getState());
    settle(again);
    EXPECT_EQ(CONNECTION_IDLE, again->getState());
    EXPECT_EQ(1u, lookups.calls.size());
    EXPECT_EQ(1, dns.count("media.test"));
}

TEST_F(AsyncHttpSocketClientDnsTest, FailedLookupFailsTheConnectionWithItsStatus) {
    auto connection = open("nowhere.test", -11);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(harness->waitFor(connection, MicroTime(10000000)));
    EXPECT_EQ(EVENT_STATE_CHANGED, connection->takeEvent());
    EXPECT_EQ(CONNECTION_FAILED, connection->getState());
    EXPECT_EQ(-54, connection->getErrorCode());
    EXPECT_EQ(Texts{"failed -52"}, harness->listener.calls);
    EXPECT_EQ(Texts{"failed nowhere.test 1 -54"}, lookups.calls);
}

TEST_F(AsyncHttpSocketClientDnsTest, ClosingAConnectionWhoseLookupIsPendingCancelsTheLookup) {
    dns.set("held.test", R"({"a":["127.0.0.1"],"hold":true})");
    dns.set("later.test", R"({"a":["127.0.0.1"],"hold":true})");
    auto closed = open("held.test", -11);
    ASSERT_TRUE(closed);
    ASSERT_EQ(1, dns.waitCount("held.test", 1));
    EXPECT_EQ(0, harness->client->closeConnection(closed));
    EXPECT_EQ(CONNECTION_CLOSED, closed->getState());
    EXPECT_EQ(-3, harness->client->closeConnection(closed));

    auto later = open("later.test", -11);
    ASSERT_TRUE(later);
    ASSERT_EQ(1, dns.waitCount("later.test", 1));
    dns.release("held.test");
    dns.release("later.test");
    settle(later);
    EXPECT_EQ(CONNECTION_IDLE, later->getState());
    // The cancelled lookup's answer has come in too, and reached nothing.
    ASSERT_TRUE(
        eventually([] { return DnsManager::isUsable(DnsManager::lookup(DnsManager::Host("held.test"))); }));
    std::vector<std::shared_ptr<IAsyncHttpConnection>> ready;
    harness->client->wait(ready, MicroTime(20000));
    EXPECT_TRUE(ready.empty());
    EXPECT_EQ(CONNECTION_CLOSED, closed->getState());
    EXPECT_EQ(EVENT_NONE, closed->takeEvent());
    EXPECT_EQ(Texts{"succeeded later.test = 127.0.0.1/60"}, lookups.calls);
}

TEST_F(AsyncHttpSocketClientDnsTest, ARefusedAddressIsFollowedByTheNextOne) {
    // The name's first address refuses the port, the second accepts it.
    const int refusing = test::boundLoopbackSocket(false, port, "127.0.0.2");
    ASSERT_GE(refusing, 0);
    dns.set("two.test", R"({"a":["127.0.0.2","127.0.0.1"]})");
    auto connection = open("two.test", -11);
    ASSERT_TRUE(connection);
    settle(connection);
    EXPECT_EQ(CONNECTION_IDLE, connection->getState());
    EXPECT_EQ("127.0.0.1", connection->getRemoteAddress());
    EXPECT_EQ((Texts{"attemptStarted 127.0.0.2", "attemptFailed -58 127.0.0.2", "attemptStarted 127.0.0.1",
                     "established 127.0.0.1"}),
              harness->listener.calls);
    close(refusing);
}

class AsyncHttpSocketClientNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!ns.create(&why)) GTEST_SKIP() << why;
    }
    quorvex::test::NetNamespace ns;
};

TEST_F(AsyncHttpSocketClientNamespaceTest, UnroutableAddressIsUnreachable) {
    // Only the loopback exists: no route anywhere else.
    quorvex::test::NetNamespace::Enter inside(ns);
    ASSERT_TRUE(inside.ok());
    ClientHarness harness;
    std::shared_ptr<IAsyncHttpConnection> connection;
    EXPECT_EQ(-59, harness.client->openConnection("10.255.0.1", 80, 0, nullptr, connection));
    EXPECT_EQ(-59, harness.client->getLastError());
    EXPECT_EQ(ENETUNREACH, harness.client->getLastSystemError());
}

TEST_F(AsyncHttpSocketClientNamespaceTest, SilentAddressTimesOutAfterTheConnectTimeOut) {
    // A network whose other end never answers: the address is not
    // resolved on the link, so no SYN ever gets an answer.
    ASSERT_TRUE(ns.ip({"link", "add", "hole", "type", "veth", "peer", "name", "void"}));
    ASSERT_TRUE(ns.ip({"addr", "add", "192.0.2.1/24", "dev", "hole"}));
    ASSERT_TRUE(ns.ip({"link", "set", "hole", "up"}));
    ASSERT_TRUE(ns.ip({"link", "set", "void", "up"}));
    quorvex::test::NetNamespace::Enter inside(ns);
    ASSERT_TRUE(inside.ok());
    ClientHarness harness;
    harness.settings.setHttpConnectTimeout(300);
    std::shared_ptr<IAsyncHttpConnection> connection;
    const MicroTime start = MicroTime::now();
    ASSERT_EQ(-11, harness.client->openConnection("192.0.2.77", 80, 0, &harness.listener, connection));
    EXPECT_EQ(CONNECTION_CONNECTING, connection->getState());
    ASSERT_TRUE(harness.waitFor(connection, MicroTime(10000000)));
    const MicroTime took = MicroTime::now() - start;
    EXPECT_EQ(CONNECTION_FAILED, connection->getState());
    EXPECT_EQ(-82, connection->getErrorCode());
    EXPECT_LE(MicroTime(300000), took);
    EXPECT_GT(MicroTime(2000000), took);
    EXPECT_EQ("failed -82", harness.listener.calls.back());
}

// Many byte ranges of a generated file, fetched over a few pipelined
// keep-alive connections from nginx.
TEST(AsyncHttpSocketClientNginxTest, PipelinedRangesReassembleTheFile) {
    const size_t fileSize = 24 << 20;
    quorvex::test::PeerProcess nginx;
    // With an ordinary user's PATH, which lacks /usr/sbin where Debian puts
    // nginx: the peer finds it all the same.
    ASSERT_TRUE(nginx.start({"env", "PATH=/usr/local/bin:/usr/bin:/bin", ZV_PYTHON3,
                             quorvex::test::sourcePath("tests/peers/nginx_peer.py"), "--size",
                             std::to_string(fileSize)}));
    const std::string root = nginx.readValue("dir");
    std::istringstream file(nginx.readValue("file"));
    std::string name, digest;
    size_t size = 0;
    file >> name >> size >> digest;
    ASSERT_EQ(fileSize, size);
    const std::string log = nginx.readValue("log");

    const int connections = 3, depth = 4;
    ClientHarness harness;
    std::vector<std::shared_ptr<IAsyncHttpConnection>> open;
    for (int i = 0; i < connections; ++i) {
        open.push_back(harness.connect("127.0.0.1", nginx.port()));
        ASSERT_EQ(CONNECTION_IDLE, open.back()->getState());
    }
    // Ranges of uneven sizes, so that responses end anywhere in a read.
    std::vector<std::pair<size_t, size_t>> ranges;
    for (size_t offset = 0, step = 0; offset < fileSize; ++step) {
        const size_t length = std::min(fileSize - offset, (size_t(1) << 20) + step * 4099 % 300000);
        ranges.emplace_back(offset, length);
        offset += length;
    }
    const AseUrl url("http://127.0.0.1:" + std::to_string(nginx.port()) + "/media.bin");
    std::string data(fileSize, '\0');
    std::map<IAsyncHttpRequest*, size_t> offsets;
    std::vector<int> inFlight(connections, 0);
    size_t issued = 0, done = 0;
    std::vector<uint8_t> buffer(100000);
    std::vector<std::shared_ptr<IAsyncHttpConnection>> ready;
    while (done < ranges.size()) {
        for (int i = 0; i < connections; ++i) {
            while (inFlight[i] < depth && issued < ranges.size()) {
                const auto& range = ranges[issued++];
                std::shared_ptr<IAsyncHttpRequest> request;
                ASSERT_EQ(0, open[i]->sendGetRequest(
                                 url,
                                 {{"Range", "bytes=" + std::to_string(range.first) + "-" +
                                                std::to_string(range.first + range.second - 1)}},
                                 nullptr, request));
                request->setUserData(open[i].get());
                offsets[request.get()] = range.first;
                ++inFlight[i];
            }
        }
        ASSERT_NE(0, harness.client->wait(ready, MicroTime(10000000)) & IAsyncHttpClient::READY);
        for (const auto& connection : ready) {
            connection->takeEvent();
            ASSERT_EQ(CONNECTION_ACTIVE, connection->getState()) << connection->getErrorCode();
            while (auto response = connection->takeResponse()) {
                ASSERT_EQ(206, response->getResponseCode());
                size_t& at = offsets[response.get()];
                int result;
                uint32_t length;
                do {
                    length = static_cast<uint32_t>(buffer.size());
                    result = response->readResponseBody(buffer.data(), length);
                    ASSERT_GE(result, 0);
                    ASSERT_LE(at + length, data.size());
                    memcpy(&data[at], buffer.data(), length);
                    at += length;
                } while (result == 0 && length > 0);
                if (result == 0) break;
                ++done;
                for (int i = 0; i < connections; ++i) {
                    if (open[i] == connection) --inFlight[i];
                }
            }
        }
    }
    for (const auto& connection : open) harness.client->closeConnection(connection);

    unsigned char hash[32];
    unsigned int hashLength = 0;
    EVP_Digest(data.data(), data.size(), hash, &hashLength, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < hashLength; ++i) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[hash[i] >> 4];
        hex += digits[hash[i] & 15];
    }
    EXPECT_EQ(digest, hex);

    // nginx saw the connections and the pipelining asked for.
    std::ifstream access(log);
    std::map<std::string, int> perConnection;
    std::set<std::string> pipelining;
    int lines = 0;
    std::string line;
    while (std::getline(access, line)) {
        std::istringstream fields(line);
        std::string connection, requests, pipe;
        fields >> connection >> requests >> pipe;
        perConnection[connection] = std::max(perConnection[connection], std::stoi(requests));
        // nginx marks a request that it found behind another in one read.
        if (pipe == "p") pipelining.insert(connection);
        ++lines;
    }
    EXPECT_EQ(static_cast<int>(ranges.size()), lines);
    EXPECT_EQ(static_cast<size_t>(connections), perConnection.size());
    int total = 0;
    for (const auto& entry : perConnection) total += entry.second;
    EXPECT_EQ(lines, total);
    // Whether nginx finds a request behind another in one read depends on
    // how the two arrive; on a loaded machine a connection's requests may
    // all be read one at a time, so only some connection must show it.
    EXPECT_FALSE(pipelining.empty());
}

}  // namespace
}  // namespace net
}  // namespace quorvex
