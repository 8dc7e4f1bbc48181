// The multi-device core end to end, as the runtime runs it: trelk-harness
// in the TV's network namespace over the Linux device system, which lists
// that namespace's interfaces and follows them; in the other namespace the
// python SSDP peer, a standard control point (gssdp-discover) and a device
// announced by the GSSDP library.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonLineHost.h"
#include "JsonLines.h"
#include "ProcessRunner.h"
#include "SsdpNamespacePair.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace {

namespace test = quorvex::test;
using test::jsonText;
using test::parseJsonLine;

typedef std::vector<std::string> Lines;

const char* const kService = "urn:x-test:service:remote:1";

class TrelkHarnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_SKIP_WITHOUT_NAMESPACES();
        std::string why;
        ASSERT_TRUE(net.start(&why)) << why;
    }
    void TearDown() override {
        if (started) {
            EXPECT_EQ(0, host.finish());
        }
    }

    // The harness in the TV's namespace, named by its device system.
    void launch(const std::string& friendlyName = "TV") {
        Json::Value commands;
        commands["getFriendlyName"] = friendlyName;
        folder.write("commands.json", jsonText(commands));
        ASSERT_TRUE(host.launch({"ip", "netns", "exec", net.tv.name(), test::programPath("trelk-harness"),
                                 "--data", folder.path()}));
        started = true;
    }
    Json::Value run(const std::string& command) { return host.run(parseJsonLine(command)); }

    // The events up to and including the first of the given type, each as
    // one line ("statechanged 1", "interfacechanged v0 v0 1"); the last
    // line is "<time-out>" when it never came.
    Lines eventsUntil(const std::string& type, int count = 1) {
        Lines lines;
        while (count > 0) {
            const Json::Value event = host.next(15000);
            if (event.isNull()) {
                lines.push_back("<time-out>");
                break;
            }
            const std::string done = event["done"].asString();
            std::string line = done;
            if (done == "statechanged" || done == "advertisingstatechanged" ||
                done == "discoverystatechanged")
                line += " " + std::to_string(event["state"].asInt());
            else if (done == "interfacechanged")
                line += " " + event["prevInterface"].asString() + " " + event["newInterface"].asString() +
                        " " + (event["connected"].asBool() ? "1" : "0");
            else if (done == "error")
                line += " " + std::to_string(event["error"].asInt());
            lines.push_back(line);
            if (done == type) --count;
        }
        return lines;
    }
    // Initialises on the reported address; that address.
    std::string init(const std::string& uuid) {
        const Json::Value answer =
            host.run(parseJsonLine("{\"cmd\": \"init\", \"serviceType\": \"" + std::string(kService) +
                               "\", \"uuid\": \"" + uuid + "\"}"));
        EXPECT_TRUE(answer["ok"].asBool()) << jsonText(answer);
        return answer["host"].asString();
    }

    // Launched and initialised on the interface first reported.
    void launchInitialised(const std::string& uuid) {
        launch();
        eventsUntil("interfacechanged");
        init(uuid);
        eventsUntil("statechanged");
    }
    // Revealed and advertising; false when either call failed.
    bool revealAndAdvertise() {
        return run("{\"cmd\": \"reveal\"}")["ok"].asBool() && run("{\"cmd\": \"advertise\"}")["ok"].asBool();
    }

    test::SsdpNamespacePair net;
    test::TempDir folder;
    test::JsonLineHost host;
    bool started = false;
};

std::string pythonBase64Decode(const std::string& text) {
    return test::runCommand({ZV_PYTHON3, "-c",
                             "import base64, sys; sys.stdout.buffer.write(base64.b64decode(sys.argv[1], "
                             "validate=True))",
                             text})
        .output;
}

std::string header(const std::string& message, const std::string& name) {
    return test::SsdpNamespacePair::header(message, name);
}

// The name the device system gives goes out Base64-encoded in every alive
// message, whatever its bytes: markup, ampersands, UTF-8.
TEST_F(TrelkHarnessTest, AdvertisesOnTheReportedAddressUnderTheDevicesName) {
    const std::string names[] = {
        "Wohnzimmer <TV> & K\xc3\xbc"
        "che",
        "<&>", "\xc3\xbc"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        launch(name);
        EXPECT_EQ((Lines{"interfacechanged none v0 1"}), eventsUntil("interfacechanged"));
        EXPECT_EQ("10.77.0.1", init("tv-7"));
        EXPECT_EQ((Lines{"statechanged 1"}), eventsUntil("statechanged"));
        ASSERT_TRUE(revealAndAdvertise());
        EXPECT_EQ((Lines{"advertisingstatechanged 1"}), eventsUntil("advertisingstatechanged"));
        const Lines alive = net.received("NTS: ssdp:alive", 8);
        ASSERT_EQ(8u, alive.size());
        EXPECT_EQ("http://10.77.0.1:9080", header(alive[0], "LOCATION"));
        EXPECT_EQ(name, pythonBase64Decode(header(alive[0], "X-Friendly-Name")));
        if (&name == &names[0]) {
            // A search at MX 1 is answered at once, advertisements or not.
            std::vector<double> times;
            net.clear();
            net.send(
                "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
                "ST: upnp:rootdevice\r\n\r\n");
            ASSERT_EQ(1u, net.received("HTTP/1.1 200 OK", 1, 5, &times).size());
            EXPECT_LT(times[0], 1.0);
            // A standard control point sees the four kinds at the location.
            const test::CommandResult found = test::runCommand(
                {"ip", "netns", "exec", net.other.name(), "gssdp-discover", "-i", "v1", "-n", "3"});
            ASSERT_EQ(0, found.exitCode) << found.output;
            for (const char* usn : {"uuid:tv-7::upnp:rootdevice", "uuid:tv-7",
                                    "uuid:tv-7::urn:schemas-upnp-org:device:trelkdevice:1",
                                    "uuid:tv-7::urn:x-test:service:remote:1"})
                EXPECT_NE(std::string::npos, found.output.find(std::string("USN:      ") + usn + "\n"))
                    << usn << "\n"
                    << found.output;
            EXPECT_NE(std::string::npos, found.output.find("Location: http://10.77.0.1:9080\n"))
                << found.output;
        }
        net.clear();
        ASSERT_TRUE(run("{\"cmd\": \"hide\"}")["ok"].asBool());
        const Lines byebye = net.received("NTS: ssdp:byebye", 8);
        ASSERT_EQ(8u, byebye.size());
        EXPECT_EQ("upnp:rootdevice", header(byebye[0], "NT"));
        EXPECT_EQ(kService, header(byebye[3], "NT"));
        EXPECT_TRUE(run("{\"cmd\": \"quit\"}")["ok"].asBool());
        EXPECT_EQ(0, host.finish());
        started = false;
        net.clear();
    }
}

// A device of another make, with headers of its own: a search for its type
// that captures "X-" headers finds it with them; its byebye is heard.
TEST_F(TrelkHarnessTest, FindsAGssdpDeviceWithItsHeadersAndHearsItsByebye) {
    test::PeerProcess device;
    ASSERT_TRUE(device.launch({"ip",           "netns",
                               "exec",         net.other.name(),
                               ZV_PYTHON3,     "-X",
                               "faulthandler", test::sourcePath("tests/peers/gssdp_device.py"),
                               "--interface",  "v1",
                               "--type",       "urn:x-test:service:phone:1",
                               "--usn",        "uuid:phone-1::urn:x-test:service:phone:1",
                               "--location",   "http://10.77.0.2:8008/",
                               "--header",     "X-Friendly-Name=UGhvbmU=",
                               "--header",     "X-Pair=ready"}));
    ASSERT_TRUE(parseJsonLine(device.readLine(30000))["ready"].asBool());
    launchInitialised("tv-8");
    const Json::Value searched =
        run("{\"cmd\": \"search\", \"serviceType\": \"urn:x-test:service:phone:1\", \"patterns\": [\"X-\"], "
            "\"mx\": 1, \"copies\": 1}");
    ASSERT_TRUE(searched["ok"].asBool()) << jsonText(searched);
    EXPECT_EQ((Lines{"discoverystatechanged 1"}), eventsUntil("discoverystatechanged"));
    ASSERT_TRUE(parseJsonLine(device.command("{\"op\": \"available\"}"))["ok"].asBool());
    const Json::Value found = host.done("devicefound", 15000);
    ASSERT_FALSE(found.isNull());
    EXPECT_EQ("http://10.77.0.2:8008/", found["location"].asString());
    EXPECT_EQ("uuid:phone-1", found["USN"].asString());
    EXPECT_EQ("urn:x-test:service:phone:1", found["serviceType"].asString());
    EXPECT_EQ("UGhvbmU=", found["friendlyName"].asString());
    Lines headers;
    for (const Json::Value& pair : found["responseHeaders"])
        headers.push_back(pair[0].asString() + "=" + pair[1].asString());
    EXPECT_EQ((Lines{"X-Friendly-Name=UGhvbmU=", "X-Pair=ready"}), headers);
    ASSERT_TRUE(parseJsonLine(device.command("{\"op\": \"unavailable\"}"))["ok"].asBool());
    const Json::Value gone = host.done("devicebyebye", 15000);
    ASSERT_FALSE(gone.isNull());
    EXPECT_EQ("uuid:phone-1", gone["USN"].asString());
    EXPECT_EQ("urn:x-test:service:phone:1", gone["serviceType"].asString());
}

// The link and the address of the interface go and come back: the core
// shuts down with them and starts again on its own, advertising again only
// where that was asked for while it was down.
TEST_F(TrelkHarnessTest, FollowsTheLinkAndTheAddressOfItsInterface) {
    launchInitialised("tv-9");
    ASSERT_TRUE(revealAndAdvertise());
    ASSERT_TRUE(
        run("{\"cmd\": \"search\", \"serviceType\": \"urn:x-test:service:phone:1\", \"patterns\": []}")["ok"]
            .asBool());
    EXPECT_EQ((Lines{"advertisingstatechanged 1", "discoverystatechanged 1"}),
              eventsUntil("discoverystatechanged"));

    ASSERT_TRUE(net.tv.ip({"link", "set", "v0", "down"}));
    EXPECT_EQ((Lines{"interfacechanged v0 v0 0", "discoverystatechanged 0", "advertisingstatechanged 0",
                     "statechanged 0"}),
              eventsUntil("statechanged"));
    EXPECT_EQ("TrelkError_BadCall", run("{\"cmd\": \"advertise\"}")["name"].asString());
    net.clear();
    ASSERT_TRUE(net.tv.ip({"link", "set", "v0", "up"}));
    EXPECT_EQ((Lines{"interfacechanged v0 v0 1", "statechanged 1", "advertisingstatechanged 1"}),
              eventsUntil("advertisingstatechanged"));
    const Lines alive = net.received("NTS: ssdp:alive", 8);
    ASSERT_EQ(8u, alive.size());
    EXPECT_EQ("http://10.77.0.1:9080", header(alive[0], "LOCATION"));

    ASSERT_TRUE(net.tv.ip({"addr", "flush", "dev", "v0"}));
    EXPECT_EQ((Lines{"interfacechanged v0 v0 0", "advertisingstatechanged 0", "statechanged 0"}),
              eventsUntil("statechanged"));
    ASSERT_TRUE(net.tv.ip({"addr", "add", "10.77.0.1/24", "dev", "v0"}));
    EXPECT_EQ((Lines{"interfacechanged v0 v0 1", "statechanged 1"}), eventsUntil("statechanged"));
    const Json::Value state = run("{\"cmd\": \"state\"}");
    EXPECT_EQ("v0", state["interface"].asString());
    EXPECT_EQ("10.77.0.1", state["address"].asString());
    EXPECT_EQ(0, state["advertising"].asInt());
}

// A new address on the interface (a lease renewed to another one) ends
// control on the old address, which the TV no longer has, and starts it on
// the new one: the core says where it is, not where it was.
TEST_F(TrelkHarnessTest, ANewAddressOfTheInterfaceMovesControlToIt) {
    ASSERT_TRUE(net.tv.run({"sysctl", "-q", "-w", "net.ipv4.conf.v0.promote_secondaries=1"}));
    launchInitialised("tv-11");
    ASSERT_TRUE(revealAndAdvertise());
    eventsUntil("advertisingstatechanged");

    ASSERT_TRUE(net.tv.ip({"addr", "add", "10.77.0.5/24", "dev", "v0"}));
    ASSERT_TRUE(net.tv.ip({"addr", "del", "10.77.0.1/24", "dev", "v0"}));
    EXPECT_EQ((Lines{"interfacechanged v0 v0 0", "advertisingstatechanged 0", "statechanged 0",
                     "interfacechanged v0 v0 1", "statechanged 1"}),
              eventsUntil("statechanged", 2));
    EXPECT_EQ("10.77.0.5", run("{\"cmd\": \"state\"}")["address"].asString());
    net.clear();
    ASSERT_TRUE(revealAndAdvertise());
    const Lines alive = net.received("NTS: ssdp:alive", 8);
    ASSERT_EQ(8u, alive.size());
    EXPECT_EQ("http://10.77.0.5:9080", header(alive[0], "LOCATION"));
}

// Of two usable interfaces the one that holds the default route is taken.
// When its link goes down, or it vanishes, control moves to the other one;
// while the current one stays up, the other coming up changes nothing.
TEST_F(TrelkHarnessTest, PrefersTheDefaultRouteAndMovesWhenItsInterfaceGoes) {
    ASSERT_TRUE(net.tv.link("v2", "10.78.0.1/24", net.other, "v3", "10.78.0.2/24"));
    ASSERT_TRUE(net.tv.ip({"route", "add", "default", "via", "10.78.0.2", "dev", "v2"}));
    launch();
    EXPECT_EQ((Lines{"interfacechanged none v2 1"}), eventsUntil("interfacechanged"));
    EXPECT_EQ("10.78.0.1", init("tv-10"));
    EXPECT_EQ((Lines{"statechanged 1"}), eventsUntil("statechanged"));

    ASSERT_TRUE(net.tv.ip({"link", "set", "v2", "down"}));
    EXPECT_EQ(
        (Lines{"interfacechanged v2 v2 0", "statechanged 0", "interfacechanged v2 v0 1", "statechanged 1"}),
        eventsUntil("statechanged", 2));
    ASSERT_TRUE(net.tv.ip({"link", "set", "v2", "up"}));
    ASSERT_TRUE(net.tv.ip({"link", "del", "v0"}));
    EXPECT_EQ(
        (Lines{"interfacechanged v0 v0 0", "statechanged 0", "interfacechanged v0 v2 1", "statechanged 1"}),
        eventsUntil("statechanged", 2));
    const Json::Value state = run("{\"cmd\": \"state\"}");
    EXPECT_EQ("v2", state["interface"].asString());
    EXPECT_EQ("10.78.0.1", state["address"].asString());
    EXPECT_EQ(1, state["state"].asInt());
}

// Lines that are no commands are answered and skipped; an overlong one is
// never held whole. The harness goes on answering after them.
TEST_F(TrelkHarnessTest, RefusesLinesThatAreNoCommands) {
    launch();
    const struct {
        std::string line;
        const char* error;
    } cases[] = {
        {"not json", "not a JSON object"},
        {"[1, 2]", "not a JSON object"},
        {"{\"cmd\": \"x" + std::string(70000, 'x') + "\"}", "line too long"},
        {"{\"cmd\": \"launch\"}", "unknown command"},
    };
    for (const auto& c : cases) {
        const Json::Value answer = host.runLine(c.line);
        EXPECT_FALSE(answer["ok"].asBool()) << c.error;
        EXPECT_EQ(c.error, answer["error"].asString());
    }
    EXPECT_TRUE(run("{\"cmd\": \"state\"}")["ok"].asBool());
}

}  // namespace
