#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "AppConfiguration.h"
#include "BodyFramingCases.h"
#include "Configuration.h"
#include "HTTPApplication.h"
#include "HTTPConfiguration.h"
#include "HTTPZEQ.h"
#include "IDeviceLib.h"
#include "LinuxDeviceLib.h"
#include "LogRecorder.h"
#include "LoopbackPort.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "ProxyConnection.h"
#include "PublishedApplication.h"
#include "RequestHead.h"
#include "Response.h"
#include "SsdpNamespacePair.h"
#include "TestPaths.h"
#include "ThreadPool.h"
#include "TrelkBridge.h"
#include "WaitFor.h"
#include "ZeqTestSupport.h"
#include "ZokLib.h"

namespace quorvex {
namespace application {
namespace http {
namespace {

using zeq::test::map;
using zeq::test::Widget;

const std::string kBridgeSecret = "0123456789abcdefghijklmnopqrstuv";

// The local address a listening socket on the port has in /proc/net/tcp
// ("0100007F" for loopback); empty when none listens.
std::string listeningAddress(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 9 && local.substr(9) == wanted) return local.substr(0, 8);
    }
    return std::string();
}

// A raw client connection with bounded waits.
class RawClient {
public:
    explicit RawClient(int port, const char* host = "127.0.0.1")
        : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &address.sin_addr);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(m_fd); }
    bool connected() const { return m_connected; }
    void send(const std::string& text) {
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL));
    }
    // Reads until the text arrived, the peer closed or 10 s passed.
    std::string readUntil(const std::string& marker) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_data.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd watched{m_fd, POLLIN, 0};
            if (poll(&watched, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                m_closed = true;
                break;
            }
            m_data.append(buffer, static_cast<size_t>(n));
        }
        return m_data;
    }
    bool closedWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_closed && std::chrono::steady_clock::now() < deadline) {
            pollfd watched{m_fd, POLLIN, 0};
            if (poll(&watched, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                m_closed = true;
            else
                m_data.append(buffer, static_cast<size_t>(n));
        }
        return m_closed;
    }

private:
    int m_fd;
    bool m_connected = false;
    bool m_closed = false;
    std::string m_data;
};

// A hub with the bridge server over a temporary data folder with UI
// resources; the application is a plain HTTP application.
class BridgeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = {HTTPConfiguration::port,         HTTPConfiguration::proxyPort,
                   HTTPConfiguration::disabled,     HTTPConfiguration::allInterfaces,
                   HTTPConfiguration::secret,       AppConfiguration::resourcesPath,
                   base::Configuration::configFile, device::IDeviceLib::instance()};
        HTTPConfiguration::port = test::unusedLoopbackPort();
        HTTPConfiguration::proxyPort = 0;
        HTTPConfiguration::disabled = true;
        HTTPConfiguration::allInterfaces = false;
        HTTPConfiguration::secret = kBridgeSecret;
        AppConfiguration::resourcesPath = "resources/";
        base::Configuration::configFile.clear();
        const test::TempDir& data = settings.data;
        std::filesystem::create_directories(data.path() + "/resources/html");
        std::filesystem::create_directories(data.path() + "/resources/js");
        std::filesystem::create_directories(data.path() + "/resources/http");
        data.write("resources/html/page.html", "<p>%x%</p>");
        data.write("resources/js/a.js", "var x = '%x%';");
        data.write("resources/html/blob.zzq", "0123456789");
        data.write("resources/http/reply.txt", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
        application = std::make_unique<test::PublishedApplication<HTTPApplication>>();
        hub = std::make_unique<HTTPZEQ>();
    }
    void TearDown() override {
        if (hub) hub->shutdown();
        hub.reset();
        application.reset();
        HTTPConfiguration::port = m_saved.port;
        HTTPConfiguration::proxyPort = m_saved.proxyPort;
        HTTPConfiguration::disabled = m_saved.disabled;
        HTTPConfiguration::allInterfaces = m_saved.allInterfaces;
        HTTPConfiguration::secret = m_saved.secret;
        AppConfiguration::resourcesPath = m_saved.resources;
        base::Configuration::configFile = m_saved.configFile;
        device::IDeviceLib::setInstance(m_saved.deviceLib);
    }

    // Starts the hub with a widget at zoka.widget.
    void startHub() {
        ASSERT_TRUE(hub->init());
        hub->start();
        widget = std::make_shared<Widget>("widget");
        ASSERT_TRUE(hub->addObject("zoka", widget));
    }
    // The bridge client's results for a list of requests.
    std::vector<base::Variant> run(const std::vector<base::Variant>& requests) {
        base::Variant list{base::Variant::Array(requests.begin(), requests.end())};
        const test::CommandResult result =
            test::runCommand({"python3", test::sourcePath("tests/peers/bridge_client.py"),
                              std::to_string(HTTPConfiguration::port), kBridgeSecret},
                             list.toString());
        EXPECT_EQ(0, result.exitCode);
        std::istringstream in(result.output);
        const base::Variant parsed = base::Variant::fromJSON(in);
        EXPECT_EQ(requests.size(), parsed.array().size()) << result.output;
        return parsed.array();
    }
    base::Variant one(const base::Variant& request) {
        const std::vector<base::Variant> results = run({request});
        return results.empty() ? base::Variant() : results[0];
    }
    // Waits until the widget ran the method; every request posted before
    // it ran before it.
    bool widgetRan(int method) {
        return quorvex::test::waitFor([&] {
            const std::vector<int> calls = widget->calls();
            return std::find(calls.begin(), calls.end(), method) != calls.end();
        });
    }
    std::string portText() const { return std::to_string(HTTPConfiguration::port); }

    zeq::test::HubSettings settings;
    test::ScopedZokLibFactory zokLibs{settings.data.path()};
    std::unique_ptr<HTTPApplication> application;
    std::unique_ptr<HTTPZEQ> hub;
    std::shared_ptr<Widget> widget;

private:
    struct {
        int32_t port, proxyPort;
        bool disabled, allInterfaces;
        std::string secret, resources, configFile;
        std::shared_ptr<device::IDeviceLib> deviceLib;
    } m_saved;
};

const char* kPairForm = "object=zoka.widget&method=pair&first=1&second=a%26b";

TEST_F(BridgeServerTest, StartsOnlyWhenEnabledOrAnnouncedAndStaysOnLoopback) {
    startHub();
    EXPECT_FALSE(hub->isRunning());
    EXPECT_EQ("", listeningAddress(HTTPConfiguration::port));
    // An outside address announced through the hub: started, still on
    // loopback alone.
    hub->startTelnetServer("192.168.1.20");
    ASSERT_TRUE(hub->isRunning());
    EXPECT_EQ("0100007F", listeningAddress(HTTPConfiguration::port));
    EXPECT_EQ("127.0.0.1:" + portText(), hub->listeningPorts());
    EXPECT_FALSE(hub->startServer());
    EXPECT_TRUE(hub->stopServer());
    EXPECT_FALSE(hub->stopServer());
    EXPECT_EQ("", listeningAddress(HTTPConfiguration::port));
}

// A port that another program holds: the server does not start, and the
// fatal line names the port it could not take.
TEST_F(BridgeServerTest, ATakenPortIsNamedInTheFatalLine) {
    HTTPConfiguration::disabled = false;
    uint16_t taken = 0;
    const int holder = test::boundSocketOn(INADDR_LOOPBACK, taken);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, listen(holder, 1));
    HTTPConfiguration::port = taken;
    test::ScopedRecordingSink logs;
    EXPECT_FALSE(hub->init());
    close(holder);
    const std::vector<std::string> said = logs->texts(TRACE_MONGOOSE);
    ASSERT_EQ(1u, said.size());
    EXPECT_NE(std::string::npos, said[0].find("on 127.0.0.1:" + std::to_string(taken) + " ")) << said[0];
}

TEST_F(BridgeServerTest, InitStartsWhenNotDisabledAndTheConfigurationFileMayOpenAllInterfaces) {
    HTTPConfiguration::disabled = false;
    const int other = test::unusedPortOn(INADDR_ANY);
    base::Configuration::configFile =
        settings.data.write("config.xml", "<config_root><mg_listening_ports>" + std::to_string(other) +
                                              "</mg_listening_ports><mg_>x</mg_></config_root>");
    startHub();
    ASSERT_TRUE(hub->isRunning());
    EXPECT_EQ(std::to_string(other), hub->listeningPorts());
    EXPECT_EQ("00000000", listeningAddress(other));
}

// Every route under one access check: the signature, or a loopback client
// after an announcement that names the bridge as Host and, with an
// Origin, as Origin.
TEST_F(BridgeServerTest, AccessCheckOnEveryRoute) {
    startHub();
    hub->startTelnetServer("");
    ASSERT_TRUE(hub->isRunning());
    const std::string own = "127.0.0.1:" + portText();
    const struct {
        const char* method;
        const char* path;
        int allowed;
    } routes[] = {
        {"GET", "/ping", 200},         {"GET", "/uiboot", 302},         {"POST", "/ipc", 200},
        {"GET", "/smaps/x", 200},      {"GET", "/html/page.html", 200}, {"HEAD", "/ping", 200},
        {"GET", "/nothing-here", 404},
    };
    const struct {
        const char* name;
        bool announced;  // a test driver address "127.0.0.1" before the request
        const char* sign;
        base::Variant headers;
        bool allowed;
    } cases[] = {
        {"unsigned before any announcement", false, "none", map({}), false},
        {"signed before any announcement", false, "valid", map({}), true},
        {"stale signature", false, "stale", map({}), false},
        {"altered after signing", false, "altered", map({}), false},
        {"another secret", false, "foreign", map({}), false},
        {"loopback after announcement", true, "none", map({}), true},
        {"own origin", true, "none", map({{"Origin", "http://" + own}}), true},
        {"localhost as host", true, "none", map({{"Host", "localhost:" + portText()}}), true},
        {"foreign origin", true, "none", map({{"Origin", "http://evil.test"}}), false},
        {"opaque origin", true, "none", map({{"Origin", "null"}}), false},
        {"rebound host name", true, "none", map({{"Host", "evil.test:" + portText()}}), false},
        {"no host", true, "none", map({{"Host", base::Variant()}}), false},
        {"foreign origin, signed", true, "valid", map({{"Origin", "http://evil.test"}}), true},
    };
    bool announced = false;
    for (const auto& c : cases) {
        if (c.announced && !announced) {
            hub->startTelnetServer("127.0.0.1");
            announced = true;
        }
        std::vector<base::Variant> requests;
        for (const auto& route : routes)
            requests.push_back(map(
                {{"method", route.method},
                 {"path", route.path},
                 {"sign", c.sign},
                 {"headers", c.headers},
                 {"body", std::string(route.method) == "POST" ? "object=zoka.widget&method=describe" : ""}}));
        const std::vector<base::Variant> results = run(requests);
        for (size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(std::string(c.name) + " " + routes[i].method + " " + routes[i].path);
            EXPECT_EQ(c.allowed ? routes[i].allowed : 404, results[i].mapInt("status"));
            EXPECT_EQ("", results[i]["headers"].mapString("access-control-allow-origin"));
        }
    }
}

// Every body whose length could be read more than one way is refused before
// the request is posted: the same table as every server of ours; a body
// with one plain length still is.
TEST_F(BridgeServerTest, BodyLengthsAreReadOneWay) {
    startHub();
    hub->startTelnetServer("127.0.0.1");
    for (const test::BodyFramingCase& c : test::bodyFramingCases()) {
        SCOPED_TRACE(c.name);
        RawClient client(HTTPConfiguration::port);
        client.send("POST " + HTTPZEQ::signUrl("/ipc", kBridgeSecret) +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + portText() + "\r\n" + c.fields + "\r\n" + c.body);
        const std::string reply = client.readUntil("\r\n\r\n");
        EXPECT_TRUE(c.answers(test::replyStatus(reply))) << reply;
    }
    RawClient client(HTTPConfiguration::port);
    const std::string form = kPairForm;
    client.send("POST " + HTTPZEQ::signUrl("/ipc", kBridgeSecret) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                portText() + "\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
    EXPECT_EQ(0u, client.readUntil("\r\n\r\n").find("HTTP/1.1 200 "));
    EXPECT_TRUE(widgetRan(Widget::Pair));
}

TEST_F(BridgeServerTest, ScriptRequestsArePostedOnlyFromPostsOrSignedUrls) {
    startHub();
    hub->startTelnetServer("127.0.0.1");
    const std::string data =
        "/ipc?data=%7B%22object%22%3A%22zoka.widget%22%2C%22method%22%3A%22describe%22%7D";
    const struct {
        const char* name;
        base::Variant request;
        int status;
    } refused[] = {
        {"unsigned GET with data, as an image would", map({{"path", data}}), 403},
        {"unsigned HEAD with data", map({{"method", "HEAD"}, {"path", data}}), 403},
        {"body over the limit",
         map({{"method", "POST"},
              {"path", "/ipc"},
              {"headers", map({{"Content-Length", std::to_string(HTTPZEQ::kMaxIpcBody + 1)}})}}),
         413},
        {"shorter body than announced",
         map({{"method", "POST"},
              {"path", "/ipc"},
              {"body", "object=zoka.widget&method=describe"},
              {"headers", map({{"Content-Length", "400"}})},
              {"halfClose", true}}),
         400},
        {"length that is no number",
         map({{"method", "POST"},
              {"path", "/ipc"},
              {"body", "x"},
              {"headers", map({{"Content-Length", "1x"}})}}),
         400},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const base::Variant result = one(c.request);
        EXPECT_EQ(c.status, result.mapInt("status")) << result.toString();
    }
    // Each accepted form is posted with its arguments; the refused ones
    // above never reached the widget before them.
    const struct {
        const char* name;
        base::Variant request;
    } accepted[] = {
        {"form body", map({{"method", "POST"},
                           {"path", "/ipc"},
                           {"body", kPairForm},
                           {"headers", map({{"Content-type", "application/x-www-form-urlencoded"}})}})},
        {"JSON body", map({{"method", "POST"},
                           {"path", "/ipc"},
                           {"body", R"({"object":"zoka.widget","method":"pair","first":"1","second":"a&b"})"},
                           {"headers", map({{"Content-type", "text/plain"}})}})},
        {"signed GET with data",
         map({{"path", "/ipc/?data=" +
                           std::string("%7B%22object%22%3A%22zoka.widget%22%2C%22method%22%3A%22pair%22%2C"
                                       "%22first%22%3A%221%22%2C%22second%22%3A%22a%26b%22%7D")},
              {"sign", "valid"}})},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.name);
        const base::Variant result = one(c.request);
        EXPECT_EQ(200, result.mapInt("status"));
        EXPECT_EQ("0", result["headers"].mapString("content-length"));
        ASSERT_TRUE(widgetRan(Widget::Pair));
        EXPECT_EQ(std::vector<int>{Widget::Pair}, widget->calls());
        EXPECT_EQ("1", widget->lastRequest().mapString("first"));
        EXPECT_EQ("a&b", widget->lastRequest().mapString("second"));
        widget = std::make_shared<Widget>("widget");
        ASSERT_TRUE(hub->addObject("zoka", widget));
    }
    // One interim answer, the server's or ours, then the reply.
    const base::Variant expecting = one(map({{"method", "POST"},
                                             {"path", "/ipc"},
                                             {"body", kPairForm},
                                             {"headers", map({{"Expect", "100-continue"}})}}));
    EXPECT_EQ(100, expecting.mapInt("status"));
    const std::string rest = expecting.mapString("body");
    EXPECT_EQ(0u, rest.find("HTTP/1.1 200 OK\r\n")) << rest;
    EXPECT_EQ(std::string::npos, rest.find("100 Continue"));
    ASSERT_TRUE(widgetRan(Widget::Pair));
    widget = std::make_shared<Widget>("widget");
    ASSERT_TRUE(hub->addObject("zoka", widget));

    // A charset makes the body a form: the JSON text names no object.
    EXPECT_EQ(200, one(map({{"method", "POST"},
                            {"path", "/ipc"},
                            {"body", R"({"object":"zoka.widget","method":"describe"})"},
                            {"headers", map({{"Content-type", "text/plain; charset=utf-8"}})}}))
                       .mapInt("status"));
    EXPECT_EQ(200, one(map({{"method", "POST"}, {"path", "/ipc"}, {"body", kPairForm}})).mapInt("status"));
    ASSERT_TRUE(widgetRan(Widget::Pair));
    EXPECT_EQ(std::vector<int>{Widget::Pair}, widget->calls());
}

// A request the hub's pool refuses (its queue full) is lost: the client
// hears so instead of a 200, and the bridge goes on serving.
TEST_F(BridgeServerTest, ARequestThePoolRefusesIsNotAnsweredAsTaken) {
    // No pool thread: every queued request stays queued.
    ZokConfiguration::zeqThreadPoolThreadCount = 0;
    startHub();
    hub->startTelnetServer("127.0.0.1");
    const base::Variant post = map({{"method", "POST"}, {"path", "/ipc"}, {"body", kPairForm}});
    EXPECT_EQ(200, one(post).mapInt("status"));
    for (int i = 1; i < base::ThreadPool::maxQueuedJobs; ++i)
        hub->postRequest(zeq::Request(map({{"object", "zoka.widget"}, {"method", "describe"}}), 1));
    const std::vector<base::Variant> results = run({post, map({{"path", "/ping"}})});
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ(503, results[0].mapInt("status")) << results[0].toString();
    EXPECT_EQ(200, results[1].mapInt("status"));
}

TEST_F(BridgeServerTest, EventStreamsFilterAndCarryTheHubsResponses) {
    startHub();
    hub->startTelnetServer("127.0.0.1");
    const struct {
        const char* query;
        bool pretty;
    } cases[] = {
        {"?objectFilter=zoka.widget,", false},
        {"?objectFilter=zoka.system|zoka.widget&name=Tester", false},
        {"?objectFilter=zoka.widget&pretty=1", true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // A colour of its own, so that only this round's update holds it.
        const std::string colour = "blue" + std::to_string(round++);
        const base::Variant setColour =
            map({{"method", "POST"},
                 {"path", "/ipc"},
                 {"body", R"({"object":"zoka.widget","property":"colour","value":")" + colour + "\"}"},
                 {"headers", map({{"Content-type", "text/plain"}})}});
        const base::Variant result = one(map({{"stream", true},
                                              {"path", std::string("/eventsource") + c.query},
                                              {"sign", "valid"},
                                              {"posts", base::Variant::Array{setColour}},
                                              {"frames", 40},
                                              {"until", colour}}));
        ASSERT_EQ(200, result.mapInt("status"));
        EXPECT_EQ("text/event-stream", result["headers"].mapString("content-type"));
        bool sawUpdate = false;
        if (c.pretty) {
            ASSERT_EQ(1u, result["frames"].array().size());
            const std::string text = result["frames"].array()[0].string();
            EXPECT_EQ(std::string::npos, text.find("data:"));
            EXPECT_NE(std::string::npos, text.find("\"" + colour + "\""));
            continue;
        }
        for (const base::Variant& frame : result["frames"].array()) {
            const std::string text = frame.string();
            ASSERT_EQ(0u, text.find("data:")) << text;
            std::istringstream in(text.substr(5));
            const base::Variant message = base::Variant::fromJSON(in);
            const std::string object = message.mapString("object");
            EXPECT_TRUE(object.empty() || object == "zoka.widget" || object == "zoka.system") << text;
            if (object == "zoka.widget" && text.find(colour) != std::string::npos) sawUpdate = true;
        }
        EXPECT_TRUE(sawUpdate);
    }
}

TEST_F(BridgeServerTest, StopEndsOpenStreamsAndRefusesLateOnes) {
    startHub();
    hub->startTelnetServer("127.0.0.1");
    RawClient client(HTTPConfiguration::port);
    ASSERT_TRUE(client.connected());
    client.send("GET " + HTTPZEQ::signUrl("/eventsource?objectFilter=zoka.widget", kBridgeSecret) +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The stream is registered once the object sync arrives on it.
    ASSERT_NE(std::string::npos, client.readUntil("ObjectSyncComplete").find("ObjectSyncComplete"));
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(hub->stopServer());
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    EXPECT_TRUE(client.closedWithin(std::chrono::seconds(5)));
    EXPECT_FALSE(hub->isRunning());
}

// Streams that arrive while the stop runs, and an announcement beside it,
// neither hold the stop up nor outlive it.
TEST_F(BridgeServerTest, StopsWhileStreamsAndAnnouncementsArrive) {
    startHub();
    hub->startTelnetServer("127.0.0.1");
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 12; ++i) {
        clients.push_back(std::make_unique<RawClient>(HTTPConfiguration::port));
        clients.back()->send("GET /eventsource HTTP/1.1\r\nHost: 127.0.0.1:" + portText() + "\r\n\r\n");
    }
    ASSERT_NE(std::string::npos, clients[0]->readUntil("ObjectSyncComplete").find("ObjectSyncComplete"));
    std::thread announcer([this] {
        for (int i = 0; i < 20; ++i) hub->startTelnetServer("127.0.0.1");
    });
    // Deliveries to the streams go on while they are ended.
    std::atomic<bool> delivering{true};
    std::thread deliverer([this, &delivering] {
        for (int i = 0; delivering; ++i)
            hub->sendResponse(zeq::Response::event("zoka.widget", "tick", base::Variant(i), i));
    });
    const auto begun = std::chrono::steady_clock::now();
    const bool stopped = hub->stopServer();
    announcer.join();
    delivering = false;
    deliverer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    // An announcement after the stop may have started the server again.
    EXPECT_TRUE(stopped || hub->stopServer());
    if (hub->isRunning()) {
        EXPECT_TRUE(hub->stopServer());
    }
    for (auto& client : clients) EXPECT_TRUE(client->closedWithin(std::chrono::seconds(5)));
}

// A client on another host reaches the bridge only where the options open
// it, and then only with a signature, even from the announced address.
TEST_F(BridgeServerTest, ClientsOfAnotherHostNeedASignature) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    test::NetNamespace device, driver;
    ASSERT_TRUE(device.create());
    ASSERT_TRUE(driver.create());
    ASSERT_TRUE(device.link("zvbr0", "10.61.0.1/24", driver, "zvbr1", "10.61.0.2/24"));
    HTTPConfiguration::disabled = false;
    auto status = [&](const std::string& path) {
        const test::NetNamespace::Enter inDriver(driver);
        EXPECT_TRUE(inDriver.ok());
        RawClient client(HTTPConfiguration::port, "10.61.0.1");
        if (!client.connected()) return std::string("refused");
        client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + portText() +
                    "\r\nConnection: close\r\n\r\n");
        const std::string reply = client.readUntil("\r\n");
        return reply.substr(0, reply.find("\r\n"));
    };
    for (bool allInterfaces : {false, true}) {
        SCOPED_TRACE(allInterfaces ? "all interfaces" : "loopback");
        hub.reset();
        HTTPConfiguration::allInterfaces = allInterfaces;
        hub = std::make_unique<HTTPZEQ>();
        {
            const test::NetNamespace::Enter inDevice(device);
            ASSERT_TRUE(inDevice.ok());
            startHub();
        }
        ASSERT_TRUE(hub->isRunning());
        hub->startTelnetServer("10.61.0.2");
        if (allInterfaces) {
            EXPECT_EQ("HTTP/1.1 404 Not Found", status("/ping"));
            EXPECT_EQ("HTTP/1.1 404 Not Found", status("/ipc"));
            EXPECT_EQ("HTTP/1.1 200 OK", status(HTTPZEQ::signUrl("/ping", kBridgeSecret)));
            EXPECT_EQ("HTTP/1.1 404 Not Found",
                      status(HTTPZEQ::signUrl("/ping", "a secret of another device")));
        } else {
            EXPECT_EQ("refused", status("/ping"));
        }
        hub->shutdown();
    }
}

// What the proxy hands over for the bridge's own host meets the same
// check and the same routes, on the proxy's client connection.
TEST_F(BridgeServerTest, RequestsThroughTheProxyTakeTheBridgesRoutes) {
    startHub();
    hub->startTelnetServer("127.0.0.1");
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 4));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    const std::string form = "Content-Length: " + std::to_string(std::strlen(kPairForm)) + "\r\n";
    const struct {
        std::string head;
        std::string body;
        const char* status;
    } cases[] = {
        {"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + portText() + "\r\n\r\n", "", "HTTP/1.1 200 OK"},
        {"GET /ping HTTP/1.1\r\nHost: evil.test\r\n\r\n", "", "HTTP/1.1 404 Not Found"},
        {"GET " + HTTPZEQ::signUrl("/ping", kBridgeSecret) + " HTTP/1.1\r\nHost: evil.test\r\n\r\n", "",
         "HTTP/1.1 200 OK"},
        {"POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + portText() + "\r\nOrigin: http://evil.test\r\n" + form +
             "\r\n",
         kPairForm, "HTTP/1.1 404 Not Found"},
        {"POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + portText() + "\r\n" + form + "\r\n", kPairForm,
         "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        RawClient client(ntohs(address.sin_port));
        ASSERT_TRUE(client.connected());
        net::SocketConnection server(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        net::RequestHead head;
        ASSERT_TRUE(head.parse(c.head.data(), c.head.size()));
        EXPECT_TRUE(hub->serveProxied(server, head, c.body));
        const std::string reply = client.readUntil("\r\n");
        EXPECT_EQ(c.status, reply.substr(0, reply.find("\r\n")));
    }
    close(listener);
    ASSERT_TRUE(widgetRan(Widget::Pair));
    EXPECT_EQ(std::vector<int>{Widget::Pair}, widget->calls());
}

// A real browser: the boot redirect, a page and script of the bridge that
// read /ping, follow the event stream and post /ipc; then a page of another
// origin that posts /ipc and loads an image with ?data=, which change
// nothing.
TEST_F(BridgeServerTest, ABrowserUsesTheBridgeAndAnotherOriginCannot) {
    const std::string savedUiUrl = AppConfiguration::uiUrlValue;
    const std::string page = "http://127.0.0.1:" + portText() + "/html/bridge.html";
    AppConfiguration::uiUrlValue = page;
    for (const std::string file : {"html/bridge.html", "js/bridge.js"}) {
        std::ostringstream text;
        text << std::ifstream(test::testDataPath("bridge/" + file)).rdbuf();
        settings.data.write("resources/" + file, text.str());
    }
    startHub();
    hub->startTelnetServer("127.0.0.1");
    const test::CommandResult run =
        test::runCommand({"timeout", "120", ZV_PYTHON3,
                          test::sourcePath("src/application/tests/bridge_browser_check.py"), portText()});
    AppConfiguration::uiUrlValue = savedUiUrl;
    ASSERT_EQ(0, run.exitCode) << run.output;
    std::istringstream in(run.output);
    const base::Variant result = base::Variant::fromJSON(in);
    EXPECT_EQ(page, result.mapString("url"));
    const base::Variant& first = result["first"];
    EXPECT_EQ(200, first["ping"].mapInt("status"));
    EXPECT_EQ("pong", first["ping"].mapString("body"));
    EXPECT_TRUE(first["ping"].mapBool("esnHeader"));
    EXPECT_TRUE(first["ping"]["allowOrigin"].isNull());
    EXPECT_EQ(200, first.mapInt("ipc"));
    // The frames as the wire has them: the sync (the widget still red),
    // then the update the page's request made.
    auto messages = [](const base::Variant& texts) {
        std::vector<base::Variant> parsed;
        for (const base::Variant& text : texts.array()) {
            std::istringstream frame(text.string());
            parsed.push_back(base::Variant::fromJSON(frame));
        }
        return parsed;
    };
    // The widget's colour in its sync, or in the answer to the request.
    auto colourOf = [](const std::vector<base::Variant>& parsed, bool sync) {
        for (const base::Variant& message : parsed) {
            if (message.mapString("object") != "zoka.widget") continue;
            if (sync && message.mapBool("sync")) return message["properties"].mapString("colour");
            if (!sync && message.mapString("type") == "SetProperty") return message.mapString("value");
        }
        return std::string("none");
    };
    const std::vector<base::Variant> firstMessages = messages(first["events"]);
    ASSERT_FALSE(firstMessages.empty());
    EXPECT_EQ("ObjectSyncStart", firstMessages.front().mapString("name"));
    EXPECT_EQ("red", colourOf(firstMessages, true));
    EXPECT_EQ("green", colourOf(firstMessages, false));
    // After the page of another origin the widget is still green.
    EXPECT_EQ("green", colourOf(messages(result["again"]["events"]), true));
    base::Variant colour;
    EXPECT_TRUE(widget->getProperty(Widget::Colour, &colour));
    EXPECT_EQ("green", colour.string());
}

// The multi-device object driven as a UI on another host drives it: from
// the TV's own network namespace, signed "/ipc" posts pair a peer, bring the
// object up on the TV's address over the real core library and start its
// advertisements; a standard control point in the other namespace of the
// pair sees the TV at its location.
TEST_F(BridgeServerTest, TrelkDrivenOverSignedIpcAdvertisesTheTv) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    test::SsdpNamespacePair net;
    std::string why;
    ASSERT_TRUE(net.start(&why)) << why;
    // The core library over this machine's system, as the runtime builds
    // it: the interfaces it reports are the TV namespace's.
    std::filesystem::create_directories(settings.data.path() + "/system");
    settings.data.write("system/commands.json", "{\"getFriendlyName\": \"Wohnzimmer TV\"}");
    const auto linuxSystem = std::make_shared<platform::LinuxSystem>(settings.data.path() + "/system");
    device::IDeviceLib::setInstance(test::makeLinuxDeviceLib(*linuxSystem, linuxSystem));
    IZokLib::setFactory(ZokLib::factory());
    // Enabled, the server starts with the hub; no test driver is announced,
    // so only signed requests pass.
    HTTPConfiguration::disabled = false;
    startHub();
    ASSERT_TRUE(hub->isRunning());
    ASSERT_TRUE(hub->addObject("zoka", std::make_shared<zeq::TrelkBridge>()));

    // Each round: a signed event stream for the object, the posts, and the
    // stream's frames until one holds the awaited text.
    auto post = [](const std::string& json) {
        return map({{"method", "POST"},
                    {"path", "/ipc"},
                    {"sign", "valid"},
                    {"body", json},
                    {"headers", map({{"Content-type", "text/plain"}})}});
    };
    auto round = [&](const base::Variant::Array& posts, const std::string& until) {
        const base::Variant result = one(map({{"stream", true},
                                              {"path", "/eventsource?objectFilter=zoka.trelk"},
                                              {"sign", "valid"},
                                              {"posts", posts},
                                              {"frames", 200},
                                              {"until", until}}));
        EXPECT_EQ(200, result.mapInt("status")) << result.toString();
        for (const base::Variant& answer : result["posts"].array()) EXPECT_EQ(200, answer.mapInt("status"));
        const base::Variant::Array& frames = result["frames"].array();
        return frames.empty() ? std::string() : frames.back().string();
    };
    const std::string secret(64, 'k');
    const std::string paired = round({post(R"({"object":"zoka.trelk","method":"beginContext","idx":"7",)"
                                           R"("sharedSecret":")" +
                                           secret + "\"}")},
                                     "\"c1\"");
    EXPECT_NE(std::string::npos, paired.find("\"returnValue\"")) << paired;
    EXPECT_EQ(std::string::npos, paired.find(secret));
    const std::string up =
        round({post(R"({"object":"zoka.trelk","method":"TrelkInit","host":"10.77.0.1",)"
                    R"("serviceType":"urn%3Ax-test%3Aservice%3Aremote%3A1","uuid":"tv-ipc"})")},
              "\"statechanged\"");
    EXPECT_NE(std::string::npos, up.find("\"state\":1")) << up;
    // A standard control point listens from the other namespace. Its
    // searches are over before the TV is revealed (which would answer
    // them), so what it reports of the TV came in the TV's advertisements.
    test::PeerProcess controlPoint;
    ASSERT_TRUE(controlPoint.launch({"ip", "netns", "exec", net.other.name(), "stdbuf", "-oL",
                                     "gssdp-discover", "-i", "v1", "-n", "30", "-r", "600"}));
    ASSERT_EQ(3u, net.received("M-SEARCH", 3, 10).size());
    // Reveal and start may run on two of the hub's workers in either order;
    // a start that ran first fails (error 3) and is asked again.
    std::string advertising;
    for (int attempt = 0; attempt < 3 && advertising.find("advertisingstatechanged") == std::string::npos;
         ++attempt)
        advertising = round({post(R"({"object":"zoka.trelk","method":"RevealTargetPresence"})"),
                             post(R"({"object":"zoka.trelk","method":"StartTrelkAdvertising"})")},
                            "\"name\":\"ITrelk\"");
    EXPECT_NE(std::string::npos, advertising.find(R"("type":"advertisingstatechanged")")) << advertising;
    EXPECT_NE(std::string::npos, advertising.find("\"state\":1")) << advertising;

    // Its lines until it named the TV's service at its location (at the end
    // of its output each read returns at once: the count bounds it too).
    std::string seen;
    const std::string wanted[] = {"USN:      uuid:tv-ipc::urn:x-test:service:remote:1",
                                  "Location: http://10.77.0.1:9080"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int lines = 0;
         lines < 200 && std::chrono::steady_clock::now() < deadline &&
         (seen.find(wanted[0]) == std::string::npos || seen.find(wanted[1]) == std::string::npos);
         ++lines)
        seen += controlPoint.readLine(1000) + "\n";
    for (const std::string& text : wanted) EXPECT_NE(std::string::npos, seen.find(text)) << seen;
    // It ends on a signal only, not at the end of its input.
    kill(controlPoint.pid(), SIGTERM);
    controlPoint.stop();

    // The core stops while its namespace is still there.
    hub->shutdown();
    hub.reset();
}

TEST_F(BridgeServerTest, ANonZeroBridgePortBuildsTheServingHub) {
    hub.reset();
    std::unique_ptr<zeq::ZEQ> made(application->createZeq());
    EXPECT_NE(nullptr, dynamic_cast<HTTPZEQ*>(made.get()));
    made.reset();
    HTTPConfiguration::port = 0;
    made.reset(application->createZeq());
    ASSERT_NE(nullptr, made.get());
    EXPECT_EQ(nullptr, dynamic_cast<HTTPZEQ*>(made.get()));
}

TEST_F(BridgeServerTest, ClientClosingEndsItsStream) {
    startHub();
    hub->startTelnetServer("127.0.0.1");
    {
        RawClient client(HTTPConfiguration::port);
        client.send("GET /eventsource HTTP/1.1\r\nHost: 127.0.0.1:" + portText() + "\r\n\r\n");
        ASSERT_NE(std::string::npos, client.readUntil("ObjectSyncComplete").find("ObjectSyncComplete"));
    }
    // Ten streams opened and closed one after another would hold every
    // worker if a closed one kept its own.
    for (int i = 0; i < 12; ++i) {
        RawClient client(HTTPConfiguration::port);
        client.send("GET /eventsource HTTP/1.1\r\nHost: 127.0.0.1:" + portText() + "\r\n\r\n");
        ASSERT_NE(std::string::npos, client.readUntil("ObjectSyncComplete").find("ObjectSyncComplete")) << i;
    }
    EXPECT_EQ(200, one(map({{"path", "/ping"}})).mapInt("status"));
}

TEST_F(BridgeServerTest, PlainRepliesAndTheirEdges) {
    startHub();
    hub->startTelnetServer("127.0.0.1");
    const struct {
        const char* method;
        const char* path;
        int status;
        const char* header;  // name=value expected, or ""
        const char* body;    // exact body, or null to skip
    } cases[] = {
        {"GET", "/ping", 200, "content-length=4", "pong"},
        {"HEAD", "/ping", 200, "content-length=4", ""},
        {"HEAD", "/nothing-here", 404, "content-length=154", ""},
        {"GET", "/ipcx", 404, "content-length=154", nullptr},
        {"GET", "/img/a..b", 403, "content-length=154", nullptr},
        {"GET", "/html/page.html?x=%3Cscript%3Ealert(1)%3C%2Fscript%3E", 200, "content-type=text/html",
         "<p>&#60;script&#62;alert&#40;1&#41;&#60;&#47;script&#62;</p>"},
        {"GET", "/js/a.js?x=%27%3Balert(1)%2F%2F", 200, "",
         "var x = '\\x27\\x3balert\\x281\\x29\\x2f\\x2f';"},
        {"GET", "/html/blob.zzq", 200, "content-type=application/octet-stream", "0123456789"},
        {"HEAD", "/html/blob.zzq", 200, "content-length=10", ""},
        {"GET", "/http/reply.txt", 200, "content-length=2", "hi"},
        {"HEAD", "/http/reply.txt", 200, "content-length=2", ""},
        {"GET", "/uiboot?x=1", 302, "content-length=0", ""},
        {"GET", "/favicon.ico", 302, "", ""},
    };
    std::vector<base::Variant> requests;
    for (const auto& c : cases) requests.push_back(map({{"method", c.method}, {"path", c.path}}));
    const std::vector<base::Variant> results = run(requests);
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        EXPECT_EQ(c.status, results[i].mapInt("status"));
        const std::string header = c.header;
        if (!header.empty()) {
            const size_t at = header.find('=');
            EXPECT_EQ(header.substr(at + 1), results[i]["headers"].mapString(header.substr(0, at)));
        }
        if (c.body) {
            EXPECT_EQ(c.body, results[i].mapString("body"));
        }
    }
    EXPECT_EQ(std::string::npos, results[11]["headers"].mapString("location").find("x=1"));
    const std::string report = one(map({{"path", "/smaps/anything"}})).mapString("body");
    EXPECT_EQ(0u, report.find("*SMAP PID: " + std::to_string(getpid()) + " NAME: HTTPZEQ DATABUFFERS: 0\n"))
        << report.substr(0, 80);
}

TEST(HTTPZEQFileRangeTest, Ranges) {
    test::TempDir folder;
    const std::string four = folder.write("four", "abcd");
    const std::string forty = folder.write("forty", std::string(40, 'x'));
    EXPECT_TRUE(HTTPZEQ::readFileRange(four, 10, -1).empty());
    EXPECT_EQ(40, HTTPZEQ::readFileRange(forty, 0, 100).size());
    EXPECT_EQ(2, HTTPZEQ::readFileRange(four, 1, 2).size());
    EXPECT_TRUE(HTTPZEQ::readFileRange(folder.path() + "/missing", 0, -1).empty());
}

TEST(HTTPZEQErrorPageTest, BodyLengthFollowsTheReason) {
    for (int status : {403, 404}) {
        const std::string page = HTTPZEQ::errorPage(status);
        EXPECT_EQ(154u, page.size() - page.find("\r\n\r\n") - 4) << status;
        EXPECT_NE(std::string::npos, page.find("Content-Length: 154\r\n"));
    }
}

}  // namespace
}  // namespace http
}  // namespace application
}  // namespace quorvex
