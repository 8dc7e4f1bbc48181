#include "AsyncHttpTraceRoutePlugin.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HttpTestSupport.h"
#include "NetNamespace.h"
#include "WaitFor.h"

namespace quorvex {
namespace net {
namespace {

using quorvex::test::NetNamespace;

class RecordingRouteListener : public IRouteListener {
public:
    void routeTraced(const std::string& destination, const std::vector<PacketTrace>& hops) override {
        traces.emplace_back(destination, hops);
    }
    std::vector<std::pair<std::string, std::vector<PacketTrace>>> traces;
};

// client -- router1 -- router2 -- server, each in its own network namespace,
// on documentation address ranges that exist only inside them.
class AsyncHttpTraceRoutePluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        for (NetNamespace* ns : {&client, &router1, &router2, &server}) {
            if (!ns->create(&why)) GTEST_SKIP() << why;
        }
        ASSERT_TRUE(client.link("c0", "192.0.2.2/24", router1, "r1a", "192.0.2.1/24"));
        ASSERT_TRUE(router1.link("r1b", "198.51.100.1/24", router2, "r2a", "198.51.100.2/24"));
        ASSERT_TRUE(router2.link("r2b", "203.0.113.1/24", server, "s0", "203.0.113.2/24"));
        ASSERT_TRUE(client.ip({"route", "add", "default", "via", "192.0.2.1"}));
        ASSERT_TRUE(router1.ip({"route", "add", "203.0.113.0/24", "via", "198.51.100.2"}));
        ASSERT_TRUE(router2.ip({"route", "add", "192.0.2.0/24", "via", "198.51.100.1"}));
        ASSERT_TRUE(server.ip({"route", "add", "default", "via", "203.0.113.1"}));
        for (NetNamespace* router : {&router1, &router2}) {
            ASSERT_TRUE(router->run({"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}));
        }
        // The server's listening socket lives in its namespace.
        NetNamespace::Enter inside(server);
        ASSERT_TRUE(inside.ok());
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), length));
        ASSERT_EQ(0, listen(listener, 4));
        ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
        port = ntohs(address.sin_port);
    }
    void TearDown() override {
        if (listener >= 0) close(listener);
    }

    NetNamespace client, router1, router2, server;
    int listener = -1;
    uint16_t port = 0;
};

TEST_F(AsyncHttpTraceRoutePluginTest, ConnectingTracesTheRouteOnce) {
    NetNamespace::Enter inside(client);
    ASSERT_TRUE(inside.ok());
    RecordingRouteListener routes;
    std::shared_ptr<IAsyncHttpClient> client;
    IpConnectivityManager settings;
    ASSERT_EQ(0, AsyncHttpSocketClient::create(client, &settings, nullptr, nullptr, &routes));
    ASSERT_EQ(0, client->init());

    std::shared_ptr<IAsyncHttpConnection> first, second;
    const MicroTime start = MicroTime::now();
    client->openConnection("203.0.113.2", port, 0, nullptr, first);
    std::vector<std::shared_ptr<IAsyncHttpConnection>> ready;
    const MicroTime end = MicroTime::now() + MicroTime(int64_t(quorvex::test::kHangMs) * 1000);
    while (routes.traces.empty() && MicroTime::now() < end) {
        client->wait(ready, MicroTime(100000));
        for (const auto& connection : ready) connection->takeEvent();
    }
    const int tookMs = static_cast<int>((MicroTime::now() - start).microseconds() / 1000);
    ASSERT_EQ(CONNECTION_IDLE, first->getState());
    ASSERT_EQ(1u, routes.traces.size());
    EXPECT_EQ("203.0.113.2", routes.traces[0].first);
    const std::vector<PacketTrace>& hops = routes.traces[0].second;
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "192.0.2.1"}, {1, "192.0.2.1"}, {2, "198.51.100.2"}, {2, "198.51.100.2"}, {3, "203.0.113.2"}};
    ASSERT_EQ(expected.size(), hops.size());
    for (size_t i = 0; i < hops.size(); ++i) {
        EXPECT_EQ(expected[i].first, hops[i].ttl);
        EXPECT_EQ(expected[i].second, hops[i].responder);
        EXPECT_EQ("192.0.2.2", hops[i].probeSource);
        // Milliseconds, within the trace's own time.
        EXPECT_GE(tookMs, hops[i].returnTime);
    }

    // The same address again starts no second trace.
    client->openConnection("203.0.113.2", port, 0, nullptr, second);
    const MicroTime idleBy = MicroTime::now() + MicroTime(int64_t(quorvex::test::kHangMs) * 1000);
    while (second->getState() != CONNECTION_IDLE && MicroTime::now() < idleBy)
        client->wait(ready, MicroTime(100000));
    EXPECT_EQ(CONNECTION_IDLE, second->getState());
    client->wait(ready, MicroTime(50000));
    EXPECT_EQ(1u, routes.traces.size());
    client->deinit();
}

TEST_F(AsyncHttpTraceRoutePluginTest, QueuedAddressesAreTracedInTurnAndOnce) {
    NetNamespace::Enter inside(client);
    ASSERT_TRUE(inside.ok());
    RecordingRouteListener routes;
    AsyncHttpTraceRoutePlugin plugin;
    ASSERT_EQ(0, plugin.open());
    plugin.setRouteListener(&routes);
    plugin.traceRoute(ZokIpAddr("203.0.113.2"));
    plugin.traceRoute(ZokIpAddr("198.51.100.1"));
    plugin.traceRoute(ZokIpAddr("203.0.113.2"));  // already traced
    const MicroTime end = MicroTime::now() + MicroTime(int64_t(quorvex::test::kHangMs) * 1000);
    while (routes.traces.size() < 2 && MicroTime::now() < end) {
        PollSet set;
        MicroTime timeout;
        plugin.prepare(MicroTime::now(), set, timeout);
        set.wait(MicroTime(100000));
        plugin.process(MicroTime::now(), set);
    }
    ASSERT_EQ(2u, routes.traces.size());
    EXPECT_EQ("203.0.113.2", routes.traces[0].first);
    EXPECT_EQ("198.51.100.1", routes.traces[1].first);
    // The router itself answers the first probe as the destination.
    ASSERT_EQ(1u, routes.traces[1].second.size());
    EXPECT_EQ(1, routes.traces[1].second[0].ttl);
    EXPECT_EQ("198.51.100.1", routes.traces[1].second[0].responder);
}

}  // namespace
}  // namespace net
}  // namespace quorvex
