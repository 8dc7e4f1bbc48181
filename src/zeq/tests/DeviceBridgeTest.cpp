#include "DeviceBridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <memory>
#include <string>
#include <vector>

#include "CoreHubTest.h"
#include "DeviceEvents.h"
#include "DeviceLibNative.h"
#include "LinuxSystem.h"
#include "NetNamespace.h"
#include "ProcessRunner.h"
#include "SeededOpenSSL.h"
#include "SystemData.h"
#include "ZeqTestSupport.h"
#include "ZokLib.h"
#include "ZokaBridge.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::map;
using test::RecordingConnection;

// The device object of a hub over the real core library.
class DeviceBridgeTest : public test::CoreHubTest {
protected:
    void SetUp() override {
        // What the TV's system plug-in answers.
        mkdir((settings.data.path() + "/system").c_str(), 0700);
        settings.data.write("system/commands.json",
                            R"({"getDeviceModel": "ZV-55X", "getLanguage": "en-GB"})");
        CoreHubTest::SetUp();
        device = std::dynamic_pointer_cast<DeviceBridge>(hub->findObject("zoka.device"));
        ASSERT_NE(nullptr, device);
    }
    void TearDown() override {
        device.reset();
        CoreHubTest::TearDown();
    }
    Variant call(const Variant& request) {
        Variant full = request;
        full["object"] = "zoka.device";
        return device->handleRequest(Request(full, 1));
    }
    Variant property(const char* name) { return device->propertyMap(false)[name]; }

    std::shared_ptr<DeviceBridge> device;
};

TEST(DeviceBridgeNamesTest, ViewModesAndUnattachedProperties) {
    EXPECT_EQ("2D", viewModeName(0));
    EXPECT_EQ("3D", viewModeName(1));
    EXPECT_EQ("", viewModeName(-1));
    EXPECT_EQ("", viewModeName(2));
    DeviceBridge detached;
    for (const auto& entry : detached.propertyMap(false)) EXPECT_TRUE(entry.second.isNull()) << entry.first;
}

TEST_F(DeviceBridgeTest, PropertiesReadTheDeviceAnew) {
    EXPECT_EQ(Variant("SDK-DEVICE-0001"), property("ESN"));
    EXPECT_EQ(Variant("SDK-"), property("ESNPrefix"));
    EXPECT_EQ(Variant("ZV-55X"), property("deviceModel"));
    EXPECT_EQ(Variant("en-GB"), property("language"));
    EXPECT_EQ(Variant(false), property("screensaverOn"));
    EXPECT_EQ(R"(["192.0.2.53","::1"])", property("dnslist").toString());
    EXPECT_EQ(R"({"height":1080,"width":1920})", property("videoOutput").toString());
    EXPECT_EQ("[]", property("availableViewModes").toString());
    EXPECT_EQ(Variant(""), property("currentViewMode"));
    EXPECT_EQ(Variant(0), property("volume"));
    EXPECT_EQ(Variant(1), property("volumeStep"));
    EXPECT_EQ(Variant(true), property("mute"));
    EXPECT_EQ(Variant(0), property("volumeControlType"));
    const Variant capability = property("capability");
    EXPECT_EQ(Variant(true), capability["supportOnTheFlyAudioSwitch"]);
    EXPECT_EQ(Variant(false), capability["supportUiSoundEffect"]);
    EXPECT_EQ(Variant(131072), capability["tcpReceiveBufferSize"]);
    EXPECT_EQ(Variant::Type::Array, capability["videoProfiles"].type());
    // Every interface of the test's namespace, at least the loopback.
    bool loopback = false;
    const Variant interfaces = property("iflist");
    for (const Variant& entry : interfaces.array())
        loopback =
            loopback || (entry["ifname"] == Variant("lo") && entry["ipAddress"] == Variant("127.0.0.1"));
    EXPECT_TRUE(loopback) << property("iflist").toString();
}

TEST_F(DeviceBridgeTest, SettersStoreUiSettingsAndLeaveReadOnlyValues) {
    EXPECT_EQ(Variant(true), call(map({{"property", "UILanguages"}, {"value", "de,,fr,"}})));
    EXPECT_EQ(std::vector<std::string>({R"(PropertiesUpdate zoka.device  {"UILanguages":["de","fr"]})",
                                        R"(SetProperty zoka.device UILanguages de,,fr,)"}),
              sent());
    EXPECT_EQ(std::vector<std::string>({"de", "fr"}), data->getUILanguagesForAccount(std::string()));
    EXPECT_EQ(Variant(true), call(map({{"property", "UIVersion"}, {"value", 7}})));
    EXPECT_EQ("7", data->getUIVersion());
    EXPECT_EQ(Variant(true), call(map({{"property", "ESN"}, {"value", "other"}})));
    EXPECT_EQ(Variant(true), call(map({{"property", "volume"}, {"value", "7"}})));
    EXPECT_EQ(Variant("SDK-DEVICE-0001"), property("ESN"));
    EXPECT_EQ(Variant(0), property("volume"));
}

TEST_F(DeviceBridgeTest, RegistryAndVersionReport) {
    struct Case {
        Variant request;
        bool result;
    } cases[] = {
        {map({{"method", "addComponent"}, {"name", "sdk"}}), false},
        {map({{"method", "addComponent"}, {"name", "sdk"}, {"compiled", 5}}), true},
        {map({{"method", "addLibrary"}, {"name", "x"}, {"runtime", "1.1"}}), false},
        {map({{"method", "addLibrary"}, {"name", "x"}, {"runtime", "1.1"}, {"compiled", "1.0"}}), true},
        {map({{"method", "addLibrary"}, {"name", "x"}, {"runtime", "2"}, {"compiled", "2"}}), true},
        {map({{"method", "addLibrary"}, {"name", "y"}, {"runtime", ""}, {"compiled", "1"}, {"options", "o"}}),
         true},
    };
    for (const Case& c : cases) EXPECT_EQ(Variant(c.result), call(c.request)) << c.request.toString();
    const Variant report = property("SDKVersion");
    EXPECT_EQ(R"({"sdk":"5","zoklib":"2013.2.64"})", report["components"].toString());
    EXPECT_EQ(
        R"([{"compiled":"1.0","name":"x","runtime":"1.1"},{"compiled":"1","name":"y","options":"o","runtime":""}])",
        report["uiLibraries"].toString());
    EXPECT_EQ(0u, report["string"].string().find("ZOKLIB 2013.2.64 - Built "));
    EXPECT_NE(std::string::npos, sent()[0].find("Method zoka.device addComponent compiled"));

    quorvex::test::ScopedRecordingSink log;
    EXPECT_EQ(Variant(true), call(map({{"method", "checkLibraryVersions"}})));
    std::string errors;
    for (const base::Log::Message& record : log->records())
        if (record.area == &TRACE_STARTUP && record.level >= base::Log::Error) errors += record.text + "\n";
    // The linked libraries are those the runtime was built against.
    EXPECT_EQ("UI library 'x' reports version '1.1' but '1.0' was used when compiling\n", errors);
    EXPECT_NE(std::string::npos, log->joined(TRACE_STARTUP).find("y  (compiled: 1)\n"));
}

// The runtime versions are the installed packages'.
TEST_F(DeviceBridgeTest, RuntimeVersionsAreTheInstalledLibraries) {
    std::map<std::string, std::string> runtime;
    const Variant report = property("SDKVersion");
    for (const Variant& library : report["libraries"].array())
        runtime[library["name"].string()] = library["runtime"].string();
    const std::string openssl = quorvex::test::runCommand({"openssl", "version"}).output;
    EXPECT_EQ(0u, openssl.find(runtime["openssl"])) << openssl;
    struct Package {
        const char* name;
        const char* package;
    } packages[] = {
        {"libcurl", "libcurl4"}, {"cares", "libc-ares2"}, {"libz", "zlib1g"}, {"expat", "libexpat1"}};
    for (const Package& p : packages) {
        const std::string version =
            quorvex::test::runCommand({"dpkg-query", "-W", "-f=${Version}", p.package}).output;
        // "1:1.2.13.dfsg-1" holds zlib's "1.2.13".
        EXPECT_NE(std::string::npos, version.find(runtime[p.name])) << p.name << " " << version;
        EXPECT_FALSE(runtime[p.name].empty()) << p.name;
    }
}

// Each event the device raises (its system plug-in writes a line to the
// device system's event socket) reaches the script as the update of what it
// changed; a command from the device is an event of "zoka".
TEST_F(DeviceBridgeTest, DeviceEventsBecomeUpdatesAndCommandsEventsOfTheRoot) {
    const std::string socket = system()->eventSocketPath();
    const struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"capability", "PropertiesUpdate zoka.device  {\"capability\":"},
        {"videoOutput", R"(PropertiesUpdate zoka.device  {"videoOutput":{"height":1080,"width":1920}})"},
        {"screensaver on", R"(PropertiesUpdate zoka.device  {"screensaverOn":true})"},
        {"screensaver off", R"(PropertiesUpdate zoka.device  {"screensaverOn":false})"},
        {"language de-AT", R"(PropertiesUpdate zoka.device  {"language":"de-AT"})"},
        {"viewMode", R"(PropertiesUpdate zoka.device  {"currentViewMode":""})"},
        {"volume", R"(PropertiesUpdate zoka.device  {"mute":true,"volume":0,"volumeStep":1})"},
        {"localContent", R"(PropertiesUpdate zoka.device  {"localContent":{"available":false}})"},
        {"network", R"(PropertiesUpdate zoka.device  {"dnslist":["192.0.2.53","::1"],"iflist":[)"},
        {"command power off", "Event zoka commandReceived power off"},
    };
    // Passed over: network updates (other tests of a parallel run add and
    // remove links on this host, each a real change) and the reports of the
    // transactions the core library runs by itself meanwhile.
    const auto isUnrelated = [](const std::string& line, bool network) {
        return (!network && line.find("\"iflist\":") != std::string::npos) ||
               line.rfind("Event zoka background ", 0) == 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const bool network = std::string(c.line) == "network";
        ASSERT_TRUE(quorvex::test::injectDeviceEvents(socket, std::string(c.line) + "\n"));
        std::vector<std::string> lines;
        while (lines.empty() && connection->waitForWrites(seen + 1, std::chrono::seconds(10)))
            for (const std::string& line : sent())
                if (!isUnrelated(line, network)) lines.push_back(line);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(0u, lines[0].find(c.message)) << lines[0];
        if (!network) {
            EXPECT_EQ(1u, lines.size());
        }
    }
    EXPECT_EQ(Variant("de-AT"), property("language"));
    // Events that come after the object is gone do nothing.
    const std::shared_ptr<device::ISystem::EventDispatcher> dispatcher = system()->dispatcher();
    ASSERT_NE(nullptr, dispatcher);
    const std::weak_ptr<DeviceBridge> gone = device;
    device.reset();
    ASSERT_TRUE(hub->shutdown());
    EXPECT_TRUE(gone.expired());
    dispatcher->networkInterfacesChanged();
    dispatcher->commandReceived("late");
}

TEST_F(DeviceBridgeTest, FactoryResetClearsTheStoresAndAnnouncesItself) {
    data->setUIVersion("9");
    data->setZelpUrl("https://127.0.0.1:1/changed");
    sent();
    EXPECT_EQ(Variant(true), call(map({{"method", "factoryReset"}, {"idx", 42}})));
    EXPECT_EQ("", data->getUIVersion());
    EXPECT_EQ(ZokLibConfiguration::zelpUrl, data->getZelpUrl());
    const std::vector<std::string> events = sent();
    ASSERT_LE(3u, events.size());
    EXPECT_EQ(R"(PropertiesUpdate zoka.device  {"UILanguages":[],"UIVersion":""})",
              events[events.size() - 3]);
    EXPECT_EQ("Event  factoryReset null", events[events.size() - 2]);
    EXPECT_EQ(R"(Event zoka.device factoryReset {"idx":"42"})", events.back());
}

// Calls and messages in the order they happened, from any thread.
class CallLog {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// The runtime's side of a factory reset, recorded instead of done.
class RecordingResetSteps : public DeviceBridge::ResetSteps {
public:
    explicit RecordingResetSteps(CallLog& log) : m_log(log) {}
    void resetServerTimeOffset() override { m_log.add("resetServerTimeOffset"); }
    void shutdownCertCaches() override { m_log.add("shutdownCertCaches"); }
    void resetRegistration() override { m_log.add("resetRegistration"); }
    void resetDiskStore() override { m_log.add("resetDiskStore"); }
    void initCertCaches() override { m_log.add("initCertCaches"); }
    void restoreZelpUrl() override { m_log.add("restoreZelpUrl"); }

private:
    CallLog& m_log;
};

// The ten steps of a factory reset in one log: the runtime's six, then the
// device's update, the registration object's account update, the event
// without object and the device's own event.
TEST_F(DeviceBridgeTest, FactoryResetStepsInOrder) {
    CallLog log;
    device->setResetSteps(std::make_shared<RecordingResetSteps>(log));
    auto trusted = std::make_shared<RecordingConnection>(
        "trusted", std::set<std::string>{"zoka.device", "zoka.registration"});
    trusted->trust();
    // Updates and events; the object syncs a new connection gets are not
    // part of the reset.
    trusted->onWrite([&](const Response& response) {
        if (response.type == MessageType::PropertiesUpdate || response.type == MessageType::Event)
            log.add(test::describeResponse(response));
    });
    hub->addEventConnection(trusted);
    EXPECT_EQ(Variant(true), call(map({{"method", "factoryReset"}, {"idx", 7}})));
    ASSERT_EQ(MessageType::Event, trusted
                                      ->waitFor([](const Response& response) {
                                          return response.object == "zoka.device" &&
                                                 response.name == "factoryReset";
                                      })
                                      .type);
    EXPECT_EQ(
        std::vector<std::string>(
            {"resetServerTimeOffset", "shutdownCertCaches", "resetRegistration", "resetDiskStore",
             "initCertCaches", "restoreZelpUrl",
             R"(PropertiesUpdate zoka.device  {"UILanguages":[],"UIVersion":""})",
             R"(PropertiesUpdate zoka.registration  {"currentDeviceAccount":null,"deviceAccounts":[],"registered":false})",
             "Event  factoryReset null", R"(Event zoka.device factoryReset {"idx":"7"})"}),
        log.entries());
}

// The device object inside a network namespace of the test's own: the
// hub, and with it the device system's watches, start there.
class DeviceBridgeNetworkTest : public DeviceBridgeTest {
protected:
    void SetUp() override {
        ZV_SKIP_WITHOUT_NAMESPACES();
        std::string why;
        if (!ns.create(&why)) GTEST_SKIP() << why;
        inside.reset(new quorvex::test::NetNamespace::Enter(ns));
        ASSERT_TRUE(inside->ok());
        DeviceBridgeTest::SetUp();
    }
    void TearDown() override {
        DeviceBridgeTest::TearDown();
        inside.reset();
    }

    // What `ip -j` shows of the namespace, in the shape of expected(): per
    // interface its name, first IPv4 address, IPv6 addresses, hardware
    // address, default-route flag and link state.
    Variant shownByIp() const {
        const auto json = [&](const std::vector<std::string>& args) {
            std::vector<std::string> argv = {"ip", "-j", "-n", ns.name()};
            argv.insert(argv.end(), args.begin(), args.end());
            std::istringstream output(quorvex::test::runCommand(argv).output);
            return Variant::fromJSON(output);
        };
        std::set<std::string> defaults;
        const Variant routes = json({"-4", "route", "show", "default"});
        const Variant links = json({"addr", "show"});
        for (const Variant& route : routes.array()) defaults.insert(route["dev"].string());
        Variant::Array interfaces;
        for (const Variant& link : links.array()) {
            Variant record;
            record["ifname"] = link["ifname"];
            std::string ipv4;
            Variant::Array ipv6;
            for (const Variant& address : link["addr_info"].array()) {
                const std::string text = address["local"].string();
                if (address["family"].string() == "inet" && ipv4.empty()) ipv4 = text;
                if (address["family"].string() == "inet6")
                    ipv6.push_back(text + "/" + std::to_string(address["prefixlen"].integer()));
            }
            record["ipAddress"] = ipv4;
            std::sort(ipv6.begin(), ipv6.end(),
                      [](const Variant& a, const Variant& b) { return a.string() < b.string(); });
            record["ipv6Addresses"] = ipv6;
            std::string mac = link["address"].string();
            std::transform(mac.begin(), mac.end(), mac.begin(), ::toupper);
            record["macAddress"] = mac;
            record["isDefault"] = defaults.count(link["ifname"].string()) != 0;
            // The kernel's "running": operationally up, or a link without
            // an operational state such as the loopback.
            const std::string state = link["operstate"].string();
            record["linkConnected"] = state == "UP" || state == "UNKNOWN" ? 1 : 2;
            interfaces.push_back(record);
        }
        return sortedByName(interfaces);
    }
    // The same facts of an "iflist" value.
    static Variant reported(const Variant& iflist) {
        Variant::Array interfaces;
        for (const Variant& entry : iflist.array()) {
            Variant record;
            for (const char* key : {"ifname", "ipAddress", "macAddress", "isDefault", "linkConnected"})
                record[key] = entry[key];
            Variant::Array ipv6 = entry["ipv6Addresses"].array();
            std::sort(ipv6.begin(), ipv6.end(),
                      [](const Variant& a, const Variant& b) { return a.string() < b.string(); });
            record["ipv6Addresses"] = ipv6;
            interfaces.push_back(record);
        }
        return sortedByName(interfaces);
    }
    static Variant sortedByName(Variant::Array interfaces) {
        std::sort(interfaces.begin(), interfaces.end(), [](const Variant& a, const Variant& b) {
            return a["ifname"].string() < b["ifname"].string();
        });
        return interfaces;
    }
    // Waits for an update of "dnslist" and "iflist" that shows the servers
    // and what `ip -j` shows at that moment; false after the hang bound.
    bool updatedTo(const std::vector<std::string>& servers, std::string& last) {
        Variant dns;
        for (const std::string& server : servers) dns[dns.size()] = server;
        if (servers.empty()) dns = Variant::Array();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(quorvex::test::kHangMs);
        size_t next = seen;
        while (connection->waitForWrites(next + 1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       deadline - std::chrono::steady_clock::now()))) {
            const std::vector<Response> written = connection->written();
            for (; next < written.size(); ++next) {
                const Variant& data = written[next].data;
                if (written[next].type != MessageType::PropertiesUpdate || data["iflist"].isNull()) continue;
                const Variant now = shownByIp();
                last = data.toString() + "\nip -j: " + now.toString();
                if (data["dnslist"] == dns && reported(data["iflist"]) == now) {
                    sent();
                    return true;
                }
            }
        }
        return false;
    }

    quorvex::test::NetNamespace ns;
    std::unique_ptr<quorvex::test::NetNamespace::Enter> inside;
};

// Links, routes and the resolver file change; every change reaches the
// script as one update of "dnslist" and "iflist", which shows what `ip -j`
// and the resolver file show.
TEST_F(DeviceBridgeNetworkTest, NetworkChangesUpdateTheListsAsTheSystemShowsThem) {
    const std::string resolver = settings.data.path() + "/resolv.conf";
    const struct Step {
        const char* name;
        std::function<bool()> change;
        std::vector<std::string> servers;
    } steps[] = {
        {"a link with addresses comes up",
         [&] {
             // No link-local addresses: they would come after the update.
             return ns.ip({"link", "add", "zvd0", "type", "veth", "peer", "name", "zvd1"}) &&
                    ns.ip({"link", "set", "zvd0", "addrgenmode", "none"}) &&
                    ns.ip({"link", "set", "zvd1", "addrgenmode", "none"}) &&
                    ns.ip({"link", "set", "zvd0", "address", "02:00:5e:10:00:77"}) &&
                    ns.ip({"-6", "addr", "add", "fd00:77::1/64", "dev", "zvd0", "nodad"}) &&
                    ns.ip({"addr", "add", "10.77.0.1/24", "dev", "zvd0"}) &&
                    ns.ip({"link", "set", "zvd1", "up"}) && ns.ip({"link", "set", "zvd0", "up"});
         },
         {"192.0.2.53", "::1"}},
        {"a default route",
         [&] {
             return ns.ip({"route", "add", "default", "via", "10.77.0.2", "dev", "zvd0"});
         },
         {"192.0.2.53", "::1"}},
        {"the resolver file replaced",
         [&] {
             settings.data.write("resolv.conf.new", "nameserver 10.77.0.53\n");
             return std::rename((resolver + ".new").c_str(), resolver.c_str()) == 0;
         },
         {"10.77.0.53"}},
        {"the peer goes down",
         [&] {
             return ns.ip({"link", "set", "zvd1", "down"});
         },
         {"10.77.0.53"}},
        {"the resolver file rewritten",
         [&] { return !settings.data.write("resolv.conf", "# none\n").empty(); },
         {}},
        {"the link goes",
         [&] {
             return ns.ip({"link", "del", "zvd0"});
         },
         {}},
    };
    sent();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.change());
        std::string last;
        EXPECT_TRUE(updatedTo(step.servers, last)) << last;
    }
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
