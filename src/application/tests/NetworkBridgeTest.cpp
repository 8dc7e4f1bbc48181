#include "NetworkBridge.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "AppCertStatus.h"
#include "AppConfiguration.h"
#include "Configuration.h"
#include "DnsmasqPeer.h"
#include "HTTPApplication.h"
#include "NetworkErrorCode.h"
#include "PeerProcess.h"
#include "PublishedApplication.h"
#include "Request.h"
#include "RevocationOutcome.h"
#include "RevocationPki.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "ZeqTestSupport.h"

namespace quorvex {
namespace application {
namespace {

using base::Variant;

// A loopback port that nothing listens on.
uint16_t closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class NetworkBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.start());
        ASSERT_TRUE(fixture.hub->addObject("zoka", bridge));
        connection = fixture.connect("ui", {"zoka.network"});
    }

    // Runs one method on this thread and answers the data of the
    // "INetwork" event it sent (null when none).
    Variant call(const Variant& request) {
        const size_t before = connection->writeCount();
        fixture.hub->processRequest(zeq::Request(request, 1));
        const std::vector<zeq::Response> written = connection->written();
        for (size_t i = before; i < written.size(); ++i)
            if (written[i].type == zeq::MessageType::Event && written[i].name == "INetwork")
                return written[i].data;
        return Variant();
    }
    Variant request(const char* method) {
        Variant request;
        request["object"] = "zoka.network";
        request["method"] = method;
        return request;
    }

    zeq::test::HubFixture fixture;
    std::shared_ptr<NetworkBridge> bridge = std::make_shared<NetworkBridge>();
    std::shared_ptr<zeq::test::RecordingConnection> connection;
};

TEST_F(NetworkBridgeTest, CheckDnsAgainstDnsmasq) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    test::DnsmasqPeer dns;
    std::string why;
    ASSERT_TRUE(dns.start("10.1.2.3 known.test\n10.1.2.4 known.test\n", &why)) << why;
    test::NetNamespace::Enter inside(dns.ns());
    ASSERT_TRUE(inside.ok());

    Variant known = request("checkdns");
    known["dnsip"] = "127.0.0.1";
    known["url"] = "known.test";
    const Variant found = call(known);
    EXPECT_EQ("dnsresult", found["type"].stringValue());
    EXPECT_EQ(0, found["result"].integerValue());
    ASSERT_EQ(2u, found["ipaddrs"].size());
    EXPECT_EQ("known.test", found["url"].stringValue());

    Variant unknown = request("checkdns");
    unknown["dnsip"] = "127.0.0.1";
    unknown["url"] = "unknown.test";
    const Variant missing = call(unknown);
    EXPECT_EQ(4, missing["result"].integerValue());  // not found
    EXPECT_EQ(0u, missing["ipaddrs"].size());
    // Each lookup keeps its own result: the earlier one is unchanged.
    EXPECT_EQ(2u, found["ipaddrs"].size());

    Variant noServer = request("checkdns");
    noServer["url"] = "known.test";
    EXPECT_TRUE(call(noServer).isNull());
}

TEST_F(NetworkBridgeTest, GetAgainstNginx) {
    test::PeerProcess nginx;
    ASSERT_TRUE(
        nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"), {"--size", "4096"}));
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.port());
    const struct {
        std::string url;
        bool ok;
    } cases[] = {
        {base + "/small.bin", true},
        {base + "/missing.bin", true},  // an HTTP answer, whatever its status
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", false},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Variant get = request("get");
        get["url"] = c.url;
        get["connectiontimeout"] = "5000";  // milliseconds, converted to the number 5000
        get["datatimeout"] = 5.0;
        const Variant result = call(get);
        EXPECT_EQ("getresult", result["type"].stringValue());
        EXPECT_EQ(c.ok, result["result"].integerValue() == 0) << result.toString();
        EXPECT_EQ(result["result"].integerValue(), result["errorcode"].integerValue());
        EXPECT_EQ(net::networkErrorGroup(result["result"].integerValue()),
                  result["errorgroup"].integerValue());
        EXPECT_EQ(c.url, result["url"].stringValue());
    }
    Variant noTimeout = request("get");
    noTimeout["url"] = base + "/small.bin";
    noTimeout["connectiontimeout"] = 5000;
    EXPECT_TRUE(call(noTimeout).isNull());
}

// An HTTPS get is checked by the application's certificate-status checks,
// inside its handshake: a responder that takes the requests and never
// answers fails them softly as fast as one that is down, and the answer
// arrives; the error cache notes the failed checks.
TEST_F(NetworkBridgeTest, HttpsGetWithAStalledCertificateStatusResponder) {
    quorvex::test::RevocationPki pki;
    ASSERT_TRUE(pki.start());
    // Certificates are judged by the program clock.
    base::Time::setCurrentTime(base::Time(quorvex::test::RevocationPki::systemMs()));
    test::PeerProcess nginx;
    ASSERT_TRUE(
        nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                          {"--size", "4096", "--tls",
                           "127.0.0.1:" + pki.file("spare-chain.pem") + ":" + pki.file("spare.key")}));
    const std::string url = "https://127.0.0.1:" + nginx.readValue("tls") + "/small.bin";
    test::TempDir data;
    const std::string dataPath = base::Configuration::dataPath;
    // The PKI's root is the one trust anchor.
    const std::string uiCert = AppConfiguration::uiCert;
    const bool updatable = AppConfiguration::updatableTrustStore;
    base::Configuration::dataPath = data.path();
    AppConfiguration::uiCert = "file://" + data.write("root.pem", pki.read("root.pem"));
    AppConfiguration::updatableTrustStore = false;
    // As the system services may have left it.
    appCertStatusSetEnabled(true);
    // The checks are the application's.
    quorvex::test::PublishedApplication<http::HTTPApplication> app;
    std::map<std::string, std::chrono::steady_clock::duration> took;
    for (const quorvex::test::ResponderCase& c : quorvex::test::kResponderCases) {
        SCOPED_TRACE(c.mode);
        appCertStatusShutdown();  // a fresh pair of caches remembers nothing
        ASSERT_EQ("ok", pki.command(std::string("crl ") + c.mode));
        ASSERT_EQ("ok", pki.command(std::string("ocsp ") + c.mode));
        const std::pair<int, int> before = pki.counts();
        Variant get = request("get");
        get["url"] = url;
        get["connectiontimeout"] = 3000;
        get["datatimeout"] = 3.0;
        const auto begun = std::chrono::steady_clock::now();
        const Variant result = call(get);
        took[c.mode] = std::chrono::steady_clock::now() - begun;
        EXPECT_EQ(0, result["result"].integerValue()) << result.toString();
        quorvex::test::expectRevocationOutcome(pki, before, c.checked);
    }
    // A responder that never answers costs the fetch about what one that
    // is down does.
    EXPECT_LE(took["stall"], took["down"] + std::chrono::seconds(1));
    appCertStatusShutdown();
    AppConfiguration::uiCert = uiCert;
    AppConfiguration::updatableTrustStore = updatable;
    base::Configuration::dataPath = dataPath;
}

}  // namespace
}  // namespace application
}  // namespace quorvex
