// Device events through the core library's forwarder to its listeners, and
// the network listener's reconfiguration in a network namespace of the
// test's own, where a link and a default route appear.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DnsManager.h"
#include "LogMsgGen.h"
#include "LogRecorder.h"
#include "NetNamespace.h"
#include "TestPaths.h"
#include "WaitFor.h"
#include "ZokLibFixture.h"
#include "ZokLibISystemEventForwarder.h"

namespace quorvex {
namespace {

using test::CountingListener;

typedef ZokLib::ZokLibISystemEventForwarder Forwarder;

void raiseAll(Forwarder& forwarder) {
    forwarder.capabilityChanged();
    forwarder.videoOutputChanged();
    forwarder.screensaverChanged();
    forwarder.languageChanged();
    forwarder.viewModeChanged();
    forwarder.muteChanged();
    forwarder.localContentChanged();
    forwarder.networkInterfacesChanged();
    forwarder.commandReceived("/cmd 1");
}

TEST(ZokLibISystemEventForwarder, EachEventReachesEachLiveListenerOnce) {
    Forwarder forwarder;
    auto a = std::make_shared<CountingListener>();
    auto b = std::make_shared<CountingListener>();
    auto gone = std::make_shared<CountingListener>();
    forwarder.addListener(a);
    forwarder.addListener(a);  // the same listener twice is one entry
    forwarder.addListener(gone);
    forwarder.addListener(b);
    gone.reset();
    raiseAll(forwarder);
    for (const auto& listener : {a, b}) {
        for (int event = 0; event < 9; ++event) EXPECT_EQ(1, listener->counts[event].load()) << event;
        EXPECT_EQ("/cmd 1", listener->lastCommand);
    }
    // The dead one was dropped after the events found it gone.
    EXPECT_EQ(2u, forwarder.listenerCount());
}

TEST(ZokLibISystemEventForwarder, DeadListenersArePrunedWhenOneIsAdded) {
    Forwarder forwarder;
    for (int i = 0; i < 3; ++i) forwarder.addListener(std::make_shared<CountingListener>());
    auto kept = std::make_shared<CountingListener>();
    forwarder.addListener(kept);
    EXPECT_EQ(1u, forwarder.listenerCount());
}

// Listeners register and die on other threads while events are delivered.
TEST(ZokLibISystemEventForwarder, EventsWhileListenersComeAndGo) {
    Forwarder forwarder;
    auto steady = std::make_shared<CountingListener>();
    forwarder.addListener(steady);
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int i = 0; i < 2000; ++i) {
            auto transient = std::make_shared<CountingListener>();
            forwarder.addListener(transient);
        }
        done = true;
    });
    int raised = 0;
    while (!done) {
        forwarder.networkInterfacesChanged();
        ++raised;
    }
    churn.join();
    EXPECT_EQ(raised, steady->counts[7].load());
    // An event in flight holds a transient alive past the next add's prune,
    // so entries may linger until a forwarding meets them dead.
    forwarder.networkInterfacesChanged();
    EXPECT_EQ(1u, forwarder.listenerCount());
}

TEST(ZokLibNetworkListener, DoesNothingOnceTheLibraryIsGone) {
    ZokLib::NetworkListener listener{std::weak_ptr<ZokLib>()};
    listener.networkInterfacesChanged();
}

class ZokLibNetworkTest : public test::ZokLibFixture {};

// In a namespace of its own, the device has only its loopback and a
// resolver file naming an unreachable server. Then the resolver file names
// the DNS peer and a veth link with an address and a default route
// appears: the device system's monitor raises the event, and the network
// listener refreshes the network record, reconfigures DNS (the peer sees
// the next lookup) and logs one network selection.
TEST_F(ZokLibNetworkTest, LinkAndRouteReconfigureDns) {
    test::NetNamespace ns;
    std::string why;
    if (!ns.create(&why)) GTEST_SKIP() << why;
    test::NetNamespace::Enter inside(ns);
    ASSERT_TRUE(inside.ok());

    resolver = folder.write("resolv.conf", "nameserver 192.0.2.1\n");
    makeDeviceLib();
    // The last selection logged is "none", as the namespace starts.
    config::NetworkInterfaceInfo none;
    none.ifname = "none";
    zoklog::logNetworkSelection(none, true);

    build();
    ASSERT_EQ(ZVErr_OK, library->start(handler).code());
    net::DnsManager::Config config;
    net::DnsManager::getConfig(config);
    ASSERT_EQ(std::vector<std::string>{"192.0.2.1"}, config.servers);

    test::PeerProcess dns;
    ASSERT_TRUE(dns.start({"ip", "netns", "exec", ns.name(), "/usr/bin/python3",
                           quorvex::test::sourcePath("tests/peers/dns_peer.py"), "--host", "0.0.0.0",
                           "--port", "53"}));
    EXPECT_EQ(R"({"ok": true})",
              dns.command(R"({"op": "set", "name": "zoklib.test", "behaviour": {"a": ["10.9.0.7"]}})"));
    test::ScopedRecordingSink log;
    folder.write("resolv.conf", "nameserver 10.9.0.1\n");
    ASSERT_TRUE(ns.ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}));
    ASSERT_TRUE(ns.ip({"addr", "add", "10.9.0.1/24", "dev", "v0"}));
    ASSERT_TRUE(ns.ip({"link", "set", "v1", "up"}));
    ASSERT_TRUE(ns.ip({"link", "set", "v0", "up"}));
    ASSERT_TRUE(ns.ip({"route", "add", "default", "via", "10.9.0.2", "dev", "v0"}));

    // The monitor works on its own thread: wait for the selection record.
    auto selections = [&] {
        std::vector<base::Log::Message> found;
        for (const base::Log::Message& record : log->records())
            if (record.type == "networksel") found.push_back(record);
        return found;
    };
    quorvex::test::waitFor([&] { return !selections().empty(); });
    ASSERT_EQ(1u, selections().size());
    EXPECT_EQ("v0", library->getSystemData()->getNetworkInterfaceInfo().ifname);
    net::DnsManager::getConfig(config);
    EXPECT_EQ(std::vector<std::string>{"10.9.0.1"}, config.servers);

    const std::shared_ptr<net::DnsManager::Client> client = net::DnsManager::createClient("zoklib-test");
    const auto request = net::DnsManager::createRequest(client, net::DnsManager::Host("zoklib.test"));
    EXPECT_EQ("{\"count\": 1}",
              dns.command(R"({"op": "wait", "name": "zoklib.test", "count": 1, "timeout": 10})", 15000));
    net::DnsManager::destroyClient(client);
    library->stop();
    library.reset();
    // Still one: later events of the same link were not news.
    EXPECT_EQ(1u, selections().size());
}

}  // namespace
}  // namespace quorvex
