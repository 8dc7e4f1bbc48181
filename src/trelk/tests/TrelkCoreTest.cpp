// The multi-device core end to end: the network manager reports the TV's
// veth interface, the core initialises on it, reveals and advertises its
// root device to the python SSDP peer in the other namespace, finds the
// peer's service and follows the link going down.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base64.h"
#include "CryptContext.h"
#include "EncryptionType.h"
#include "HexText.h"
#include "HoldingListener.h"
#include "ListedSystem.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "RecordingListener.h"
#include "SessionPeer.h"
#include "SsdpNamespacePair.h"
#include "TempDir.h"
#include "Trelk.h"
#include "TrelkController.h"
#include "TrelkError.h"
#include "TrelkNetworkManager.h"
#include "Variant.h"

namespace quorvex {
namespace trelk {
namespace {

std::string header(const std::string& message, const std::string& name) {
    return test::SsdpNamespacePair::header(message, name);
}

class TrelkCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_SKIP_WITHOUT_NAMESPACES();
        std::string why;
        ASSERT_TRUE(net.start(&why)) << why;
        trelk = std::make_shared<Trelk>();
        trelk->addListener(&listener);
        system->set({test::iface("v0", "10.77.0.1")});
    }
    void TearDown() override {
        if (manager) manager->deinit();
        if (trelk) {
            trelk->TrelkDeinit();
            trelk->removeListener(&listener);
            trelk.reset();
        }
        net.inside.reset();
    }

    void startManager() {
        TrelkNetworkManager::CoreLibrary core;
        core.addSystemEventListener = [](const std::weak_ptr<device::ISystem::EventDispatcher>&) {};
        core.system = [this] { return system; };
        ASSERT_EQ(TrelkError_OK, manager->init(core, trelk));
    }

    std::vector<std::string> received(const std::string& match, int count) {
        return net.received(match, count);
    }
    void send(const std::string& text) { ASSERT_FALSE(net.send(text).empty()); }

    test::SsdpNamespacePair net;
    test::TempDir folder;
    std::shared_ptr<test::ListedSystem> system = std::make_shared<test::ListedSystem>(folder.path());
    std::shared_ptr<TrelkNetworkManager> manager = std::make_shared<TrelkNetworkManager>();
    std::shared_ptr<Trelk> trelk;
    RecordingListener listener;
};

TEST_F(TrelkCoreTest, InitialisesOnTheReportedInterfaceAdvertisesDiscoversAndFollowsTheLink) {
    const std::string name =
        "Wohnzimmer <TV> & K\xc3\xbc"
        "che";
    // Asked before the interface is known: it starts once one is reported.
    ASSERT_EQ(TrelkError_OK, trelk->trelkInit("", "urn:x-test:service:remote:1", "tv-1", name, false));
    EXPECT_EQ(0, trelk->getState());
    startManager();
    EXPECT_EQ("state 1", listener.waitFor("state"));
    EXPECT_EQ("10.77.0.1", trelk->getLocalIPAddress());
    EXPECT_EQ("v0", trelk->getInterfaceName());

    // The REST port answers the peer's side of the link, and a session from
    // there is known by the peer's address.
    const auto pong = test::runCommand({"ip", "netns", "exec", net.other.name(), "curl", "-s", "--max-time",
                                        "10", "http://10.77.0.1:9080/ping"});
    EXPECT_EQ("pong", pong.output);
    {
        test::PeerProcess phone;
        ASSERT_TRUE(phone.launch({"ip", "netns", "exec", net.other.name(), ZV_PYTHON3,
                                  test::sourcePath("tests/peers/websocket_client.py")}));
        EXPECT_EQ("open trelk", phone.command("open ws://10.77.0.1:9080/"));
        EXPECT_EQ("connect 10.77.0.2", listener.waitFor("connect"));
        EXPECT_EQ(TrelkError_OK, trelk->SendWebSocketMessage("10.77.0.2", 1, "hi"));
        EXPECT_EQ("recv 6869", phone.command("recv"));
        EXPECT_EQ("closed 1000", phone.command("close 1000"));
        EXPECT_EQ("disconnect 10.77.0.2", listener.waitFor("disconnect"));
    }
    listener.take();
    EXPECT_EQ(TrelkError_OK,
              trelk->SendTrelkHttpRequest("http://10.77.0.1:9080/from-tv", false, 4, 10, "", "x=1"));
    EXPECT_EQ("incoming /from-tv", listener.waitFor("incoming").substr(0, 17));
    EXPECT_EQ("http 4 200", listener.waitFor("http").substr(0, 10));
    listener.take();

    ASSERT_EQ(TrelkError_OK, trelk->RevealTargetPresence());
    EXPECT_EQ(TrelkError_OK, trelk->SetDeviceReplyHeaders({"X-Port: 9080"}));
    EXPECT_EQ(TrelkError_BadParameter, trelk->SetDeviceReplyHeaders({"X-A: 1\r\nX-B: 2"}));
    EXPECT_EQ(TrelkError_BadParameter, trelk->SetDeviceReplyHeaders({std::string("X-A: 1\0X", 8)}));
    EXPECT_EQ(TrelkError_BadParameter, trelk->SetDeviceReplyHeaders({"no name"}));
    ASSERT_EQ(TrelkError_OK, trelk->StartTrelkAdvertising());
    EXPECT_EQ("advertising 1", listener.waitFor("advertising"));
    // Two copies of the set of four, the second 100 ms after the first.
    const std::vector<std::string> alive = received("NTS: ssdp:alive", 8);
    ASSERT_EQ(8u, alive.size());
    const std::string kinds[] = {"upnp:rootdevice", "uuid:tv-1", "urn:schemas-upnp-org:device:trelkdevice:1",
                                 "urn:x-test:service:remote:1"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(kinds[i], header(alive[i], "NT"));
    EXPECT_EQ("http://10.77.0.1:9080", header(alive[0], "LOCATION"));
    EXPECT_EQ("max-age=30", header(alive[0], "CACHE-CONTROL"));
    EXPECT_EQ("9080", header(alive[0], "X-Port"));
    EXPECT_EQ(name, base::Base64::decode(header(alive[0], "X-Friendly-Name")));

    ASSERT_EQ(TrelkError_OK, trelk->SearchForTrelkDevices("urn:x-test:service:phone:1", {"X-"}, 1, 1));
    EXPECT_EQ("discovery 1", listener.waitFor("discovery"));
    ASSERT_EQ(1u, received("ST: urn:x-test:service:phone:1", 1).size());
    send(
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
        "LOCATION: http://10.77.0.2:8008/\r\nNT: urn:x-test:service:phone:1\r\nNTS: ssdp:alive\r\n"
        "X-Friendly-Name: UGhvbmU=\r\nX-Pair: ready\r\nUSN: "
        "uuid:phone-1::urn:x-test:service:phone:1\r\n\r\n");
    EXPECT_EQ(
        "found http://10.77.0.2:8008/ urn:x-test:service:phone:1 uuid:phone-1 UGhvbmU= "
        "X-Friendly-Name=UGhvbmU= X-Pair=ready",
        listener.waitFor("found"));
    send(
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: urn:x-test:service:phone:1\r\n"
        "NTS: ssdp:byebye\r\nUSN: uuid:phone-1::urn:x-test:service:phone:1\r\n\r\n");
    EXPECT_EQ("byebye urn:x-test:service:phone:1 uuid:phone-1", listener.waitFor("byebye"));

    // While the core runs, finishing its library alone is refused.
    EXPECT_EQ(TrelkError_BadCall, trelk->TrelkUpnpDeinit());
    EXPECT_EQ("error 102", listener.waitFor("error"));

    // The link goes down: the core says byebye and shuts down.
    listener.take();
    net.clear();
    system->set({test::iface("v0", "10.77.0.1", 5, false)});
    manager->networkInterfacesChanged();
    EXPECT_EQ(8u, received("NTS: ssdp:byebye", 8).size());
    EXPECT_EQ((std::vector<std::string>{"interface v0 v0 0", "discovery 0", "advertising 0", "state 0"}),
              listener.take());
    EXPECT_EQ(0, trelk->getState());
    // Back up: initialised again, though advertising waits to be asked again.
    system->set({test::iface("v0", "10.77.0.1")});
    manager->networkInterfacesChanged();
    EXPECT_EQ((std::vector<std::string>{"interface v0 v0 1", "state 1"}), listener.take());
}

// Notifications of another host come in floods: a device is reported once
// per search until its max-age ends or it says byebye, one sender's
// datagrams are taken only up to a rate, and a search keeps a bounded number
// of devices.
TEST_F(TrelkCoreTest, NotificationFloodsBecomeFewEvents) {
    startManager();
    ASSERT_EQ(TrelkError_OK,
              trelk->trelkInit("10.77.0.1", "urn:x-test:service:remote:1", "tv-4", "TV", false));
    ASSERT_EQ(TrelkError_OK, trelk->SearchForTrelkDevices("urn:x-test:service:phone:1", {"X-"}, 1, 1));
    EXPECT_EQ("discovery 1", listener.waitFor("discovery"));
    const std::string type = "urn:x-test:service:phone:1";
    auto alive = [&](const std::string& uuid, int maxAge) {
        return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=" +
               std::to_string(maxAge) + "\r\nLOCATION: http://10.77.0.2:8008/\r\nNT: " + type +
               "\r\nNTS: ssdp:alive\r\nUSN: " + uuid + "::" + type + "\r\n\r\n";
    };
    // The number of "found" lines once the first has come and then none for
    // half a second (a loaded machine may take longer for the first).
    auto settledFound = [&] {
        size_t count = 0;
        auto quiet = std::chrono::steady_clock::now();
        const auto limit = quiet + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit &&
               (count == 0 || std::chrono::steady_clock::now() - quiet < std::chrono::milliseconds(500))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            size_t now = 0;
            for (const std::string& line : listener.lines()) now += line.rfind("found", 0) == 0;
            if (now != count) quiet = std::chrono::steady_clock::now();
            count = now;
        }
        listener.take();
        return count;
    };
    listener.take();
    ASSERT_FALSE(test::SsdpNamespacePair::sendBy(net.peer, alive("uuid:phone-1", 1800), "", 20000).empty());
    EXPECT_EQ(1u, settledFound()) << "20000 identical notifications";

    // The sender's intake begins again with the next second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    base::Variant distinct;
    distinct["op"] = "burst";
    distinct["text"] = alive("uuid:many-{n}", 1800);
    distinct["count"] = static_cast<int64_t>(3000);
    distinct["numbered"] = true;
    ASSERT_FALSE(net.peer.command(distinct.toString(), 30000).empty());
    const size_t many = settledFound();
    std::printf("3000 notifications of distinct devices from one sender: %zu devices reported\n", many);
    EXPECT_GE(many, 1u);
    EXPECT_LE(many, TrelkController::kMaxDevicesPerSearch) << "3000 devices of distinct names";

    // Gone and back, or its max-age over: reported again; a new search
    // reports what the last one did.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    send("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: " + type +
         "\r\nNTS: ssdp:byebye\r\nUSN: uuid:phone-1::" + type + "\r\n\r\n");
    EXPECT_NE("", listener.waitFor("byebye"));
    send(alive("uuid:phone-1", 1));
    EXPECT_NE("", listener.waitFor("found"));
    listener.take();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    send(alive("uuid:phone-1", 1));
    EXPECT_EQ(1u, settledFound()) << "after its max-age";
    ASSERT_EQ(TrelkError_OK, trelk->SearchForTrelkDevices(type, {"X-"}, 1, 1));
    send(alive("uuid:phone-1", 1800));
    send(alive("uuid:phone-1", 1800));
    EXPECT_EQ(1u, settledFound()) << "in a new search";
}

// A standard control point of another make, searching and listening on
// the peer's side, sees every kind the TV announces at its location.
TEST_F(TrelkCoreTest, AStandardControlPointFindsEveryAnnouncedKind) {
    startManager();
    ASSERT_EQ(TrelkError_OK,
              trelk->trelkInit("10.77.0.1", "urn:x-test:service:remote:1", "tv-3", "TV", false));
    ASSERT_EQ(TrelkError_OK, trelk->RevealTargetPresence());
    ASSERT_EQ(TrelkError_OK, trelk->StartTrelkAdvertising());
    const test::CommandResult found =
        test::runCommand({"ip", "netns", "exec", net.other.name(), "gssdp-discover", "-i", "v1", "-n", "3"});
    ASSERT_EQ(0, found.exitCode) << found.output;
    for (const char* usn :
         {"uuid:tv-3::upnp:rootdevice", "uuid:tv-3", "uuid:tv-3::urn:schemas-upnp-org:device:trelkdevice:1",
          "uuid:tv-3::urn:x-test:service:remote:1"})
        EXPECT_NE(std::string::npos, found.output.find(std::string("USN:      ") + usn + "\n"))
            << usn << "\n"
            << found.output;
    EXPECT_NE(std::string::npos, found.output.find("http://10.77.0.1:9080")) << found.output;
}

TEST_F(TrelkCoreTest, CallsThatNeedAnInitialisedCoreAndTheErrorsOfItsLibrary) {
    EXPECT_EQ(TrelkError_BadCall, trelk->RevealTargetPresence());
    EXPECT_EQ(TrelkError_BadCall, trelk->StartTrelkAdvertising());
    EXPECT_EQ(TrelkError_BadCall, trelk->SearchForTrelkDevices("urn:x", {}, 1, 1));
    EXPECT_EQ(TrelkError_OK, trelk->StopTrelkAdvertising());
    EXPECT_EQ(TrelkError_OK, trelk->StopTrelkDiscovery());
    EXPECT_EQ(TrelkError_NoConnection, trelk->SendWebSocketMessage("10.77.0.2", 1, "x"));
    EXPECT_EQ(TrelkError_BadCall, trelk->SendTrelkHttpRequest("http://10.77.0.2/", true, 1, 5, "", ""));
    EXPECT_EQ(TrelkError_BadCall, trelk->GetDialDeviceInfo("http://10.77.0.2/", "u", "s", 5));
    EXPECT_EQ(TrelkError_BadCall,
              trelk->SendSessionMessage("ws://10.77.0.2", false, 1, 5, nullptr, "", "ciphertext=ciphertext",
                                        "ciphertext=ciphertext", "x"));
    EXPECT_EQ(std::vector<std::string>{}, listener.lines()) << "refused calls raise no event";
    EXPECT_EQ("none", trelk->getInterfaceName());
    // An address no interface holds: the library refuses, the core reports it.
    trelk->AddInterfaceName("v9");
    trelk->InterfaceChanged("v9", true, "192.0.2.99", "");
    EXPECT_EQ(TrelkError_UpnpInitFailed, trelk->trelkInit("192.0.2.99", "urn:x", "tv", "TV", false));
    EXPECT_EQ("error 1", listener.waitFor("error"));
    EXPECT_EQ(0, trelk->getState());
    // Library alone, started and stopped beside the state machine.
    listener.take();
    EXPECT_EQ(TrelkError_OK, trelk->TrelkUpnpInit("10.77.0.1"));
    EXPECT_EQ(TrelkError_OK, trelk->TrelkUpnpDeinit());
    EXPECT_EQ((std::vector<std::string>{"upnp up", "upnp down"}), listener.take());
    // An empty friendly name leaves the description without one.
    startManager();
    trelk->TrelkDeinit();
    ASSERT_EQ(TrelkError_OK, trelk->trelkInit("10.77.0.1", "urn:x-test:service:remote:1", "tv-2", "", false));
    EXPECT_EQ(TrelkError_UpnpCallFailed, trelk->RevealTargetPresence());
    EXPECT_EQ(TrelkError_StartAdvertisementFailed, trelk->StartTrelkAdvertising());
}

// The core destroyed while the control point delivers what a peer sent, an
// advertisement or the answer to a search: the destruction waits for the
// delivery under way, drops the ones behind it, and a new core runs after.
TEST_F(TrelkCoreTest, DestroyedWhileAPeersAnswerIsBeingDelivered) {
    const std::string kind = "urn:x-test:service:phone:1";
    const std::string tail = "LOCATION: http://10.77.0.2:8008/\r\nUSN: uuid:phone-1::" + kind + "\r\n\r\n";
    const struct {
        const char* name;
        bool answer;  // to the search's own socket, else to the group
        std::string text;
    } cases[] = {
        {"advertisement", false,
         "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\nNT: " + kind +
             "\r\nNTS: ssdp:alive\r\n" + tail},
        {"search result", true,
         "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nST: " + kind + "\r\n" + tail},
    };
    startManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HoldingListener holding;
        ASSERT_EQ(TrelkError_OK,
                  trelk->trelkInit("10.77.0.1", "urn:x-test:service:remote:1", "tv-7", "TV", false));
        trelk->addListener(&holding);
        net.clear();
        ASSERT_EQ(TrelkError_OK, trelk->SearchForTrelkDevices(kind, {"X-"}, 1, 1));
        const std::string searcher = net.senderOf("ST: " + kind);
        ASSERT_FALSE(searcher.empty());
        ASSERT_FALSE(net.send(c.text, c.answer ? searcher : "", 20).empty());
        ASSERT_TRUE(holding.waitHeld());

        // The network manager holds the core too: it lets go first.
        manager->deinit();
        manager = std::make_shared<TrelkNetworkManager>();
        std::weak_ptr<Trelk> gone = trelk;
        holding.release();
        trelk.reset();
        EXPECT_TRUE(gone.expired());
        EXPECT_FALSE(holding.waitFor("found http://10.77.0.2:8008/ " + kind + " uuid:phone-1").empty());

        // A new core finds the library finished and idle.
        trelk = std::make_shared<Trelk>();
        trelk->addListener(&listener);
        startManager();
    }
    ASSERT_EQ(TrelkError_OK,
              trelk->trelkInit("10.77.0.1", "urn:x-test:service:remote:1", "tv-8", "TV", false));
    EXPECT_EQ("state 1", listener.waitFor("state"));
    net.clear();
    ASSERT_EQ(TrelkError_OK, trelk->SearchForTrelkDevices(kind, {}, 1, 1));
    EXPECT_EQ(1u, received("ST: " + kind, 1).size());
}

// A core running on the TV's side of the link, for the requests it makes.
class TrelkRunningCoreTest : public TrelkCoreTest {
protected:
    void SetUp() override {
        TrelkCoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        startManager();
        ASSERT_EQ(TrelkError_OK,
                  trelk->trelkInit("10.77.0.1", "urn:x-test:service:remote:1", "tv-9", "TV", false));
        ASSERT_EQ("state 1", listener.waitFor("state"));
        listener.take();
    }
};

// Device information: a 200 answer gives the header and description maps,
// anything else (an error status, a redirect, which is not followed, a
// stalled peer) two empty maps; the call itself succeeds each time.
TEST_F(TrelkRunningCoreTest, DeviceInformationFromPeers) {
    test::PeerProcess nginx, scripted;
    ASSERT_TRUE(
        nginx.startPython(test::sourcePath("tests/peers/nginx_peer.py"),
                          {"--size", "16", "--serve", test::testDataPath("trelk/device_description.xml")}));
    ASSERT_TRUE(scripted.startPython(test::sourcePath("tests/peers/scripted_http_peer.py")));
    const std::string described =
        "http://127.0.0.1:" + std::to_string(nginx.port()) + "/device_description.xml";
    const std::string base = "http://127.0.0.1:" + std::to_string(scripted.port());
    std::ifstream golden(test::testDataPath("trelk/device_description.json"));
    const base::Variant expected = base::Variant::fromJSON(golden);

    EXPECT_EQ(TrelkError_OK, trelk->GetDialDeviceInfo(described, "uuid:peer::urn:dial", "urn:dial:1", 5));
    std::vector<std::string> events = listener.take();
    ASSERT_EQ(1u, events.size());
    std::istringstream lines(events[0]);
    std::string head, headers, desc;
    std::getline(lines, head);
    std::getline(lines, headers);
    std::getline(lines, desc);
    EXPECT_EQ("dial " + described + " uuid:peer::urn:dial urn:dial:1", head);
    std::istringstream headersIn(headers), descIn(desc);
    const base::Variant headerMap = base::Variant::fromJSON(headersIn);
    std::ifstream served(test::testDataPath("trelk/device_description.xml"),
                         std::ios::binary | std::ios::ate);
    EXPECT_EQ(std::to_string(served.tellg()), headerMap["Content-Length"].string());
    EXPECT_EQ("nginx", headerMap["Server"].string().substr(0, 5));
    EXPECT_EQ(expected.toString(), base::Variant::fromJSON(descIn).toString());

    // A time limit of 0 or below is no licence to wait for ever: the request
    // still ends.
    const struct {
        const char* name;
        std::string url;
        int timeout;
        int limitSeconds;
    } failures[] = {
        {"not found", base + "/status/404?body=nope", 1, 5},
        {"redirect", base + "/redirect?location=" + described, 1, 5},
        {"stalled", base + "/stall", 1, 5},
        {"stalled without a limit", base + "/stall", 0, 20},
        {"nobody listening", "http://127.0.0.1:9/dd.xml", 1, 5},
    };
    for (const auto& c : failures) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TrelkError_OK, trelk->GetDialDeviceInfo(c.url, "usn", "st", c.timeout)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(c.limitSeconds)) << c.name;
        EXPECT_EQ(std::vector<std::string>{"dial " + c.url + " usn st\n{}\n{}"}, listener.take()) << c.name;
    }
}

// Outgoing session messages: to "ws://<host>" exactly over that host's
// WebSocket session, anything else by HTTP; the peer verifies the HMAC and
// opens the payload with code of its own.
TEST_F(TrelkRunningCoreTest, SessionMessagesReachThePeer) {
    oxta::EncryptionType::resetAllowed();
    oxta::EncryptionType::initAllowed();
    const std::string& secret = test_peer::secret();
    const std::shared_ptr<CryptContext> context =
        CryptContext::create(std::vector<unsigned char>(secret.begin(), secret.end()));
    ASSERT_NE(nullptr, context);
    const std::string plaintext =
        "{\"op\":\"play\",\"title\":\"K\xc3\xbc"
        "che\"}";
    // The message as the peer reads it: the payload after "ciphertext=", the
    // HMAC over the message template's form, the plaintext it opens to.
    const auto check = [&](const std::string& received, const std::string& prefix) {
        ASSERT_EQ(0u, received.find(prefix + "ciphertext=")) << received;
        const size_t hmacAt = received.rfind("&hmac=");
        ASSERT_NE(std::string::npos, hmacAt) << received;
        ASSERT_EQ("\r\n", received.substr(received.size() - 2));
        const std::string payload = received.substr(prefix.size() + 11, hmacAt - prefix.size() - 11);
        const std::string hmac = received.substr(hmacAt + 6, received.size() - hmacAt - 8);
        EXPECT_EQ(test::hex(plaintext), test_peer::open(payload));
        EXPECT_EQ(test_peer::hmacOf("m=1&ciphertext=" + test_peer::urlEncodedPayload(payload)), hmac);
    };

    test::PeerProcess phone;
    ASSERT_TRUE(phone.launch({"ip", "netns", "exec", net.other.name(), ZV_PYTHON3,
                              test::sourcePath("tests/peers/websocket_client.py")}));
    ASSERT_EQ("open trelk", phone.command("open ws://10.77.0.1:9080/"));
    ASSERT_EQ("connect 10.77.0.2", listener.waitFor("connect"));
    listener.take();
    EXPECT_EQ(TrelkError_OK, trelk->SendSessionMessage("ws://10.77.0.2", false, 77, 5, context, "",
                                                       "t=s&ciphertext=ciphertext&",
                                                       "m=1&ciphertext=ciphertext", plaintext));
    const std::string frame = phone.command("recv");
    ASSERT_EQ(0u, frame.find("recv ")) << frame;
    const std::vector<unsigned char> bytes = test::fromHex(frame.substr(5));
    check(std::string(bytes.begin(), bytes.end()), "t=s&");
    EXPECT_EQ("sent 10.77.0.2 77", listener.waitFor("sent"));
    EXPECT_EQ(TrelkError_NoConnection,
              trelk->SendSessionMessage("ws://10.77.0.9", false, 78, 5, context, "", "ciphertext=ciphertext",
                                        "ciphertext=ciphertext", plaintext));

    test::PeerProcess scripted;
    ASSERT_TRUE(scripted.startPython(test::sourcePath("tests/peers/scripted_http_peer.py")));
    const std::string url = "http://127.0.0.1:" + std::to_string(scripted.port()) + "/session";
    listener.take();
    EXPECT_EQ(TrelkError_OK,
              trelk->SendSessionMessage(url, false, 79, 5, context, "X-Pair: 1", "ciphertext=ciphertext&",
                                        "m=1&ciphertext=ciphertext", plaintext));
    EXPECT_EQ("http 79 200 " + url, listener.waitFor("http").substr(0, 12 + url.size()));
    std::istringstream logText(scripted.command(R"({"op":"log"})"));
    const base::Variant log = base::Variant::fromJSON(logText);
    ASSERT_EQ(1u, log["log"].size());
    EXPECT_EQ("POST", log["log"][0]["method"].string());
    check(log["log"][0]["body"].string(), "");

    // Only the exact lower-case scheme at the start is a WebSocket send.
    for (const std::string& other : {std::string("WS://10.77.0.2"), std::string(" ws://10.77.0.2")}) {
        listener.take();
        EXPECT_EQ(TrelkError_OK,
                  trelk->SendSessionMessage(other, false, 80, 1, context, "", "ciphertext=ciphertext",
                                            "ciphertext=ciphertext", plaintext));
        EXPECT_EQ("http 80 0 " + other, listener.waitFor("http").substr(0, 10 + other.size())) << other;
    }
    listener.take();
    EXPECT_EQ(TrelkError_CiphertextInsertPos,
              trelk->SendSessionMessage("ws://10.77.0.2", false, 81, 5, context, "", "no placeholder",
                                        "ciphertext=ciphertext", plaintext));
    EXPECT_EQ(std::vector<std::string>{"http 81 0 ws://10.77.0.2 0\n\nerror TrelkError_CiphertextInsertPos"},
              listener.take());
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
