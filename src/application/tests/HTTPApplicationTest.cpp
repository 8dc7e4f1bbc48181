#include "HTTPApplication.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Configuration.h"
#include "HTTPConfiguration.h"
#include "TempDir.h"

namespace quorvex {
namespace application {
namespace http {
namespace {

std::string text(const base::DataBuffer& data) {
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

TEST(HTTPApplicationTest, SizeTexts) {
    const struct {
        int32_t size;
        const char* text;
    } cases[] = {{0, "0"}, {1023, "1023"}, {1024, "1k"}, {1536, "1.5k"}, {1048576, "1M"}, {1073741824, "1G"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, HTTPApplication::sizeText(c.size)) << c.size;
}

TEST(HTTPApplicationTest, DirectoryIndexEscapesNamesAndUrls) {
    const std::string empty = text(HTTPApplication::directoryIndexPage({}));
    EXPECT_EQ(0u, empty.find("<html><head><title>Index</title>\n"));
    EXPECT_NE(std::string::npos,
              empty.find("<tr><th width=\"90%\">Name</th><th align=\"right\">Size</th></tr>"));
    EXPECT_EQ("</table></body></html>\n", empty.substr(empty.size() - 23));

    const std::string page =
        text(HTTPApplication::directoryIndexPage({{"<img src=x onerror=alert(1)>", "/a\")'><b>", 2048}}));
    EXPECT_EQ(std::string::npos, page.find("<img"));
    EXPECT_EQ(std::string::npos, page.find("<b>"));
    EXPECT_NE(std::string::npos, page.find("&lt;img src=x onerror=alert(1)&gt;"));
    EXPECT_NE(std::string::npos, page.find("href=\"/a&quot;)&#39;&gt;&lt;b&gt;\""));
    EXPECT_NE(std::string::npos, page.find("&nbsp;2k"));
}

// The daemon is a script that records its arguments, environment and the
// secret it reads from its descriptor.
TEST(HTTPApplicationTest, DaemonGetsTheSecretThroughAPipe) {
    test::TempDir folder;
    base::Configuration::dataPath = folder.path();
    const std::string record = folder.path() + "/record";
    const std::string script =
        folder.write("zeqd", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + record + ".args\nenv > " + record +
                                 ".env\ncat <&\"$ZEQD_SECRET_FD\" > " + record + ".secret\nexec sleep 30\n");
    chmod(script.c_str(), 0700);
    HTTPConfiguration::executable = script;
    HTTPConfiguration::secret = "0123456789abcdefghijSECRET";
    {
        HTTPApplication app;
        ASSERT_TRUE(app.launchZeqd());
        EXPECT_GT(app.daemonPid(), 0);
        for (int i = 0; i < 200; ++i) {
            std::ifstream in(record + ".secret");
            std::stringstream got;
            got << in.rdbuf();
            if (got.str() == HTTPConfiguration::secret) break;
            usleep(20000);
        }
        EXPECT_TRUE(app.stopZeqd());
        EXPECT_EQ(-1, app.daemonPid());
    }
    auto read = [](const std::string& name) {
        std::stringstream out;
        out << std::ifstream(name).rdbuf();
        return out.str();
    };
    EXPECT_EQ(HTTPConfiguration::secret, read(record + ".secret"));
    EXPECT_EQ(std::string::npos, read(record + ".args").find(HTTPConfiguration::secret));
    EXPECT_EQ(std::string::npos, read(record + ".env").find(HTTPConfiguration::secret));
    EXPECT_NE(std::string::npos, read(record + ".args").find("--zeqd-port"));
    HTTPConfiguration::executable = "";
    HTTPApplication app;
    EXPECT_FALSE(app.launchZeqd());
    EXPECT_FALSE(app.stopZeqd());
}

// A port nothing listens on just now.
uint16_t freePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// With the proxy on, the objects' registration gives the UI the proxy CA as
// its trust store and opens the proxy port; the bridge's own host has no
// route there yet.
TEST(HTTPApplicationTest, TheProxyRunsFromTheRegistrationOfTheObjects) {
    class ProxyApplication : public HTTPApplication {
    public:
        bool initCrypto() override { return true; }
        void start() override {}
        void setTrustStore(const std::string& pem) override { trustStore = pem; }
        std::string trustStore;
    };
    test::TempDir folder;
    base::Configuration::dataPath = folder.path();
    HTTPConfiguration::port = 6359;
    HTTPConfiguration::proxyPort = freePort();
    {
        ProxyApplication app;
        ASSERT_TRUE(app.init());
        EXPECT_EQ(0u, app.trustStore.find("-----BEGIN CERTIFICATE-----\n"));
        EXPECT_EQ(app.trustStore, folder.read("etc/certs/proxy_ca/proxy_ca.crt"));

        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(HTTPConfiguration::proxyPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
        const std::string request = "GET http://localcontrol.zoka/ipc HTTP/1.1\r\n\r\n";
        ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
        char answer[32] = {};
        ASSERT_GT(::recv(client, answer, sizeof answer - 1, MSG_WAITALL), 0);
        EXPECT_EQ(0u, std::string(answer).find("HTTP/1.1 404 Not Found\r\n"));
        ::close(client);
        app.quit();
    }
    HTTPConfiguration::port = 6359;
    HTTPConfiguration::proxyPort = 0;
}

}  // namespace
}  // namespace http
}  // namespace application
}  // namespace quorvex
