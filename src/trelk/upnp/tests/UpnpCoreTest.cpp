// The core end to end in a namespace pair: the TV side in this process
// (its threads stay in the TV's namespace), the python SSDP peer in the
// other namespace, joined by a veth link.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "SsdpNamespacePair.h"
#include "UpnpApi.h"
#include "Variant.h"

namespace quorvex {
namespace upnp {
namespace {

const char kDescription[] =
    "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
    "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
    "<deviceType>urn:x-test:device:tv:1</deviceType><friendlyName>S2zDvGNoZQ==</friendlyName>"
    "<UDN>uuid:11111111-2222-3333-4444-555555555555</UDN><serviceList><service>"
    "<serviceType>urn:x-test:service:remote:1</serviceType><serviceId>urn:x-test:serviceId:r</serviceId>"
    "</service></serviceList></device></root>";
const char kUdn[] = "uuid:11111111-2222-3333-4444-555555555555";

struct Event {
    int type;
    std::string deviceId, deviceType, serviceType, location, friendlyName;
    int expires;
    std::vector<std::pair<std::string, std::string>> headers;
    void* cookie;
};

// Keeps every event of the control point's callback.
struct Events {
    static int callback(int type, const void* event, void* cookie) {
        Events* self = static_cast<Events*>(s_current);
        Event copy{type, "", "", "", "", "", 0, {}, cookie};
        if (const auto* record = static_cast<const UpnpDiscoveryRecord*>(event)) {
            copy.deviceId = record->DeviceId;
            copy.deviceType = record->DeviceType;
            copy.serviceType = record->ServiceType;
            copy.location = record->Location;
            copy.friendlyName = record->FriendlyName;
            copy.expires = record->Expires;
            for (const auto& h : record->Headers)
                if (h.name[0]) copy.headers.emplace_back(h.name, h.value);
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->list.push_back(copy);
        self->changed.notify_all();
        return 0;
    }
    // The events of the type once there are count of them (or after 10 s).
    std::vector<Event> wait(int type, size_t count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex);
        std::vector<Event> found;
        changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            found.clear();
            for (const Event& e : list)
                if (e.type == type) found.push_back(e);
            return found.size() >= count;
        });
        return found;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> list;
    static void* s_current;
};
void* Events::s_current = nullptr;

class UpnpCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_SKIP_WITHOUT_NAMESPACES();
        std::string why;
        ASSERT_TRUE(net.start(&why)) << why;
        ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("10.77.0.1", 0, 0));
        Events::s_current = &events;
    }
    void TearDown() override {
        UpnpFinish();
        net.inside.reset();
    }

    UpnpDevice_Handle registerDevice(const char* description = kDescription) {
        UpnpDevice_Handle handle = -1;
        EXPECT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice("http://10.77.0.1:9080", description, 0, 0, 2,
                                                         Events::callback, nullptr, &handle));
        return handle;
    }

    std::vector<std::string> received(const std::string& match, int count, double timeout = 10) {
        return net.received(match, count, timeout, &lastTimes);
    }
    void send(const std::string& text, const std::string& to = "") {
        ASSERT_EQ("{\"ok\": true}", net.send(text, to));
    }
    void clear() { ASSERT_TRUE(net.clear()); }
    static std::string header(const std::string& message, const std::string& name) {
        return test::SsdpNamespacePair::header(message, name);
    }
    static std::vector<std::string> headerNames(const std::string& message) {
        std::vector<std::string> names;
        size_t at = message.find("\r\n");
        while (at != std::string::npos && at + 2 < message.size() &&
               message.compare(at, 4, "\r\n\r\n") != 0) {
            const size_t colon = message.find(':', at + 2);
            names.push_back(message.substr(at + 2, colon - at - 2));
            at = message.find("\r\n", at + 2);
        }
        return names;
    }

    test::SsdpNamespacePair net;
    Events events;
    std::vector<double> lastTimes;
};

std::string search(const std::string& st, const std::string& mx = "1",
                   const std::string& man = "\"ssdp:discover\"",
                   const std::string& host = "239.255.255.250:1900", const std::string& target = "*") {
    return "M-SEARCH " + target + " HTTP/1.1\r\nHOST: " + host + "\r\nMAN: " + man + "\r\nMX: " + mx +
           "\r\nST: " + st + "\r\n\r\n";
}

TEST_F(UpnpCoreTest, AdvertisesEachKindTwiceAndSaysByebyeWithoutTheExtraLines) {
    const UpnpDevice_Handle handle = registerDevice();
    const char* lines[] = {"X-Port: 9080", "X-Mode: tv"};
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetDeviceReplyHeaders(handle, lines, 2));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(handle, 100));
    const std::vector<std::string> alive = received("NTS: ssdp:alive", 8);
    ASSERT_EQ(8u, alive.size());
    const std::string kinds[] = {"upnp:rootdevice", kUdn, "urn:x-test:device:tv:1",
                                 "urn:x-test:service:remote:1"};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(kinds[i % 4], header(alive[i], "NT")) << i;
    EXPECT_GE(lastTimes[4] - lastTimes[3], 0.09);
    EXPECT_EQ(0u, alive[0].find("NOTIFY * HTTP/1.1\r\n"));
    EXPECT_EQ(
        (std::vector<std::string>{"HOST", "CACHE-CONTROL", "LOCATION", "OPT", "01-NLS", "NT", "NTS", "SERVER",
                                  "X-User-Agent", "X-Friendly-Name", "X-Port", "X-Mode", "USN"}),
        headerNames(alive[0]));
    EXPECT_EQ("239.255.255.250:1900", header(alive[0], "HOST"));
    EXPECT_EQ("max-age=100", header(alive[0], "CACHE-CONTROL"));
    EXPECT_EQ("http://10.77.0.1:9080", header(alive[0], "LOCATION"));
    EXPECT_EQ("\"http://schemas.upnp.org/upnp/1/0/\"; ns=01", header(alive[0], "OPT"));
    EXPECT_EQ(36u, header(alive[0], "01-NLS").size());
    EXPECT_EQ("ZOKA TRELK", header(alive[0], "X-User-Agent"));
    EXPECT_EQ("S2zDvGNoZQ==", header(alive[0], "X-Friendly-Name"));
    EXPECT_EQ(std::string(kUdn) + "::upnp:rootdevice", header(alive[0], "USN"));
    EXPECT_EQ(std::string(kUdn) + "::urn:x-test:service:remote:1", header(alive[3], "USN"));

    clear();
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(handle));
    const std::vector<std::string> byebye = received("NTS: ssdp:byebye", 8);
    ASSERT_EQ(8u, byebye.size());
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(kinds[i % 4], header(byebye[i], "NT")) << i;
        EXPECT_EQ("<none>", header(byebye[i], "X-Port"));
        EXPECT_EQ("http://10.77.0.1:9080", header(byebye[i], "LOCATION"));
    }
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSendAdvertisement(handle, 100));
}

TEST_F(UpnpCoreTest, AnswersSearchesThatAreWellFormedByKindAndVersion) {
    const UpnpDevice_Handle handle = registerDevice();
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(handle, 100));
    const struct {
        const char* what;
        std::string datagram;
        std::vector<std::string> sts;  // the replies' ST values, in order
    } cases[] = {
        {"all",
         search("ssdp:all"),
         {"upnp:rootdevice", kUdn, "urn:x-test:device:tv:1", "urn:x-test:service:remote:1"}},
        {"root device", search("upnp:rootdevice"), {"upnp:rootdevice"}},
        {"UDN in other case", search("uuid:11111111-2222-3333-4444-555555555555"), {kUdn}},
        {"device type", search("urn:x-test:device:tv:1"), {"urn:x-test:device:tv:1"}},
        {"older device version", search("urn:x-test:device:tv:0"), {"urn:x-test:device:tv:0"}},
        {"service type", search("urn:x-test:service:remote:1"), {"urn:x-test:service:remote:1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One sender may have four searches a second answered.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        clear();
        send(c.datagram);
        const std::vector<std::string> replies = received("HTTP/1.1 200 OK", static_cast<int>(c.sts.size()));
        ASSERT_EQ(c.sts.size(), replies.size());
        for (size_t i = 0; i < replies.size(); ++i) {
            EXPECT_EQ(c.sts[i], header(replies[i], "ST"));
            // MX 1 is answered at once.
            EXPECT_LT(lastTimes[i], 1.0);
        }
        EXPECT_EQ((std::vector<std::string>{"CACHE-CONTROL", "DATE", "EXT", "LOCATION", "OPT", "01-NLS",
                                            "SERVER", "X-User-Agent", "X-Friendly-Name", "ST", "USN"}),
                  headerNames(replies[0]));
        EXPECT_EQ("max-age=100", header(replies[0], "CACHE-CONTROL"));
    }
    // Malformed or misaddressed searches go unanswered; the one good search
    // after them is answered alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    clear();
    send(search("ssdp:all", "1", "ssdp:discover"));
    send(search("ssdp:all", "1", "\"ssdp:discover\"", "239.255.255.250:1901"));
    send(search("ssdp:all", "1", "\"ssdp:discover\"", "[FF02::c]:1900"));
    send(search("ssdp:all", "x"));
    send(search("urn:x-test:device:tv:2"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    send(search("urn:foo"));
    send(search("ssdp:all", "1", "\"ssdp:discover\"", "239.255.255.250:1900", "/x"));
    send(search("upnp:rootdevice"));
    const std::vector<std::string> replies = received("HTTP/1.1 200 OK", 2, 3);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ("upnp:rootdevice", header(replies[0], "ST"));
}

// MX 5 allows at most 3 seconds of delay (MX minus one, drawn below that);
// replies never come before their search.
TEST_F(UpnpCoreTest, RepliesWaitWithinTheMxRule) {
    registerDevice();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    clear();
    send(search("upnp:rootdevice", "5"));
    ASSERT_EQ(1u, received("HTTP/1.1 200 OK", 1, 6).size());
    EXPECT_LT(lastTimes[0], 3.9);
}

TEST_F(UpnpCoreTest, SearchesFromOneSenderAreRateLimited) {
    const UpnpDevice_Handle handle = registerDevice();
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(handle, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    clear();
    ASSERT_FALSE(net.send(search("upnp:rootdevice"), "", 20).empty());
    EXPECT_EQ(4u, received("HTTP/1.1 200 OK", 5, 2).size());
}

TEST_F(UpnpCoreTest, ControlPointReportsNotificationsAndResultsOfItsSearches) {
    int registrationCookie = 0;
    int searchCookie = 0;
    const char* prefixes[] = {"X-"};
    UpnpClient_Handle client = -1;
    ASSERT_EQ(UPNP_E_SUCCESS,
              UpnpRegisterClient2(Events::callback, &registrationCookie, prefixes, 1, &client));
    std::string alive =
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: MAX-AGE = 1800\r\n"
        "LOCATION: http://10.77.0.2:8008/dd.xml\r\nNT: urn:x-test:device:peer:1\r\nNTS: ssdp:alive\r\n"
        "X-Friendly-Name: Kl\xc3\xbc\x63hen & <TV>\r\n";
    for (int i = 0; i < 9; ++i) alive += "X-H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
    alive += "USN: uuid:peer-1::urn:x-test:device:peer:1\r\n\r\n";
    send(alive);
    const std::vector<Event> found = events.wait(UPNP_DISCOVERY_ALIVE, 1);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("uuid:peer-1", found[0].deviceId);
    EXPECT_EQ("urn:x-test:device:peer:1", found[0].deviceType);
    EXPECT_EQ("http://10.77.0.2:8008/dd.xml", found[0].location);
    EXPECT_EQ("Kl\xc3\xbc\x63hen & <TV>", found[0].friendlyName);
    EXPECT_EQ(1800, found[0].expires);
    EXPECT_EQ(&registrationCookie, found[0].cookie);
    ASSERT_EQ(8u, found[0].headers.size());
    EXPECT_EQ("X-Friendly-Name", found[0].headers[0].first);
    EXPECT_EQ(std::make_pair(std::string("X-H6"), std::string("v6")), found[0].headers[7]);

    send(
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: urn:x-test:device:peer:1\r\n"
        "NTS: ssdp:byebye\r\nUSN: uuid:peer-1::urn:x-test:device:peer:1\r\n\r\n");
    const std::vector<Event> gone = events.wait(UPNP_DISCOVERY_BYEBYE, 1);
    ASSERT_EQ(1u, gone.size());
    EXPECT_EQ("uuid:peer-1", gone[0].deviceId);

    clear();
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSearchAsync(client, 1, 1, "urn:x-test:device:peer:1", &searchCookie));
    const std::vector<std::string> searches = received("M-SEARCH", 1);
    ASSERT_EQ(1u, searches.size());
    EXPECT_EQ("2", header(searches[0], "MX"));
    EXPECT_EQ("\"ssdp:discover\"", header(searches[0], "MAN"));
    // Only an answer with the searched ST is a result.
    const std::string searcher = net.senderOf("M-SEARCH");
    for (const char* st : {"urn:x-test:device:peer:10", "urn:x-test:device:peer:1"})
        send(
            std::string(
                "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=60\r\nEXT:\r\nLOCATION: http://10.77.0.2:8008/\r\n"
                "ST: ") +
                st + "\r\nUSN: uuid:peer-1::" + st + "\r\n\r\n",
            searcher);
    const std::vector<Event> timedOut = events.wait(UPNP_DISCOVERY_TIMEOUT, 1, 5000);
    ASSERT_EQ(1u, timedOut.size());
    EXPECT_EQ(&searchCookie, timedOut[0].cookie);
    const std::vector<Event> results = events.wait(UPNP_DISCOVERY_RESULT, 1, 0);
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(&searchCookie, results[0].cookie);
    EXPECT_EQ("urn:x-test:device:peer:1", results[0].deviceType);
    EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterClient(client));
}

TEST_F(UpnpCoreTest, OneAdvertisementCycleAtHalfTheMaxAgeUntilStopped) {
    const UpnpDevice_Handle handle = registerDevice();
    // Advertised twice: the second call replaces the first one's cycle.
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(handle, 2));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(handle, 2));
    ASSERT_EQ(16u, received("NTS: ssdp:alive", 16).size());
    clear();
    // One re-send a second later (half of max-age 2), not two.
    const std::vector<std::string> again = received("NTS: ssdp:alive", 9, 1.8);
    EXPECT_EQ(8u, again.size());
    EXPECT_EQ("max-age=2", header(again.front(), "CACHE-CONTROL"));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpStopAdvertisement(handle));
    clear();
    EXPECT_EQ(0u, received("NTS: ssdp:alive", 1, 2.5).size());
    // Still registered: searches are answered.
    send(search("upnp:rootdevice"));
    EXPECT_EQ(1u, received("HTTP/1.1 200 OK", 1).size());
}

TEST_F(UpnpCoreTest, DatagramsFromOutsideTheInterfacesSubnetAreIgnored) {
    registerDevice();
    // The TV would route its answer back; only its own check keeps it quiet.
    ASSERT_TRUE(net.tv.run({"sysctl", "-qw", "net.ipv4.conf.all.rp_filter=0"}));
    ASSERT_TRUE(net.tv.run({"sysctl", "-qw", "net.ipv4.conf.v0.rp_filter=0"}));
    ASSERT_TRUE(net.other.ip({"addr", "add", "10.88.0.2/24", "dev", "v1"}));
    ASSERT_TRUE(net.tv.ip({"route", "add", "10.88.0.0/24", "dev", "v0"}));
    test::PeerProcess outsider;
    ASSERT_TRUE(net.startPeer(outsider, "10.88.0.2"));
    ASSERT_FALSE(test::SsdpNamespacePair::sendBy(outsider, search("upnp:rootdevice")).empty());
    EXPECT_EQ(0u, test::SsdpNamespacePair::receivedBy(outsider, "HTTP/1.1 200", 1, 2).size());
    send(search("upnp:rootdevice"));
    EXPECT_EQ(1u, received("HTTP/1.1 200 OK", 1).size());
}

// Finishing while datagrams arrive, replies wait on the timer and the
// control point's callbacks run: every thread has ended and no callback
// runs once UpnpFinish has returned.
TEST_F(UpnpCoreTest, FinishStopsEverythingWhileTrafficArrives) {
    const UpnpDevice_Handle handle = registerDevice();
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(handle, 100));
    UpnpClient_Handle client = -1;
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterClient(Events::callback, nullptr, &client));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSearchAsync(client, 3, 1, "ssdp:all", nullptr));
    const std::string alive =
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=60\r\n"
        "LOCATION: http://10.77.0.2/\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
        "USN: uuid:p::upnp:rootdevice\r\n\r\n";
    ASSERT_FALSE(net.send(alive, "", 200).empty());
    send(search("ssdp:all", "5"));
    events.wait(UPNP_DISCOVERY_ALIVE, 1);
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpFinish());
    size_t after;
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        after = events.list.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(after, events.list.size());
    EXPECT_EQ(UPNP_E_FINISH, UpnpSearchAsync(client, 3, 1, "ssdp:all", nullptr));
}

TEST_F(UpnpCoreTest, InitialisationRegistrationAndHeaderErrors) {
    EXPECT_EQ(UPNP_E_INIT, UpnpInit("10.77.0.1", 0, 0));
    EXPECT_EQ(1900, UpnpGetSSDPPort());
    EXPECT_STREQ("10.77.0.1", UpnpGetServerIpAddress());
    const UpnpDevice_Handle handle = registerDevice();
    EXPECT_EQ(1, handle);
    UpnpDevice_Handle second = -1;
    EXPECT_EQ(UPNP_E_ALREADY_REGISTERED,
              UpnpRegisterRootDevice("http://x", kDescription, 0, 0, 0, Events::callback, nullptr, &second));
    const struct {
        const char* line;
        int result;
    } lines[] = {{"X-Port: 9080", UPNP_E_SUCCESS},   {"X-A: b\r\nX-Injected: 1", UPNP_E_INVALID_PARAM},
                 {"X-A: b\n", UPNP_E_INVALID_PARAM}, {": value", UPNP_E_INVALID_PARAM},
                 {"no colon", UPNP_E_INVALID_PARAM}, {"X A: b", UPNP_E_INVALID_PARAM}};
    for (const auto& c : lines) EXPECT_EQ(c.result, UpnpSetDeviceReplyHeaders(handle, &c.line, 1)) << c.line;
    EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpSetDeviceReplyHeaders(handle, nullptr, 2));
    EXPECT_EQ(UPNP_E_SUCCESS, UpnpSetDeviceReplyHeaders(handle, nullptr, 0));
    UpnpClient_Handle client = -1;
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterClient(Events::callback, nullptr, &client));
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpUnRegisterClient(handle));
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpUnRegisterRootDevice(client));
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSearchAsync(handle, 1, 1, "ssdp:all", nullptr));
    EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpSearchAsync(client, 1, 1, nullptr, nullptr));
    EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(handle));
    const struct {
        const char* what;
        const char* description;
    } refused[] = {
        {"no device", "<root><x/></root>"},
        {"no friendly name text", "<root><device><friendlyName><b/></friendlyName></device></root>"},
        {"not XML", "<root"},
    };
    for (const auto& r : refused) {
        UpnpDevice_Handle h = -1;
        EXPECT_EQ(UPNP_E_INVALID_DESC,
                  UpnpRegisterRootDevice("http://x", r.description, 0, 0, 0, Events::callback, nullptr, &h))
            << r.what;
    }
    EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
    EXPECT_EQ(UPNP_E_FINISH, UpnpFinish());
    EXPECT_EQ(nullptr, UpnpGetServerIpAddress());
    EXPECT_EQ(UPNP_E_FINISH, UpnpSendAdvertisement(1, 0));
    // An address that no interface holds: no core, never one on 0.0.0.0.
    EXPECT_EQ(UPNP_E_INVALID_INTERFACE, UpnpInit("192.0.2.99", 0, 0));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("10.77.0.1", 1901, 0));
    EXPECT_EQ(1901, UpnpGetSSDPPort());
}

}  // namespace
}  // namespace upnp
}  // namespace quorvex
