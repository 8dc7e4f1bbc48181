// The proxy against real peers: curl and a python client on the client
// side; nginx (TLS, with a certificate of the test CA given as "ui-cert"),
// the scripted peer (TLS as script.test) and the hostile peer upstream; every
// name resolves to 127.0.0.1 through the DNS peer.
#include "HTTPProxy.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "AppCertStatus.h"
#include "AppConfiguration.h"
#include "Base64.h"
#include "BodyFramingCases.h"
#include "Configuration.h"
#include "CurlTestPeers.h"
#include "HTTPApplication.h"
#include "HostileClients.h"
#include "LogRecorder.h"
#include "LoopbackPort.h"
#include "NoDescriptorsLeft.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "PublishedApplication.h"
#include "RevocationOutcome.h"
#include "RevocationPki.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "Variant.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace http {
namespace {

struct ProxyPeers {
    ProxyPeers() {
        base::Configuration::dataPath = data.path();
        AppConfiguration::resourcesPath = data.path() + "/resources";
        test::runCommand({"mkdir", "-p", data.path() + "/resources/html"});
        data.write("resources/html/error.html",
                   "%ERROR_CATEGORY%|%ERROR_CODE%|%ERROR_DESCRIPTION%|%ERROR_URL%");
        AppConfiguration::uiCert = "file://" + data.write("ui-ca.pem", peers.ca.certificate().certificatePem);
        const auto good = peers.ca.issueServer("good.test");
        EXPECT_TRUE(nginx.startPython(test::sourcePath("tests/peers/nginx_peer.py"),
                                      {"--size", std::to_string(64 << 20), "--tls",
                                       "good.test:" + good.certificatePath + ":" + good.keyPath}));
        std::istringstream media(nginx.readValue("file"));
        std::string name;
        media >> name >> mediaSize >> mediaSha;
        nginxTls = std::atoi(nginx.readValue("tls").c_str());
        EXPECT_TRUE(hostile.startPython(test::sourcePath("tests/peers/hostile_http_peer.py")));
        EXPECT_TRUE(proxy.start(0));
    }
    ~ProxyPeers() { proxy.stop(); }

    static HTTPProxy::Settings settings() {
        HTTPProxy::Settings settings;
        settings.stallSeconds = 1;
        settings.requestTimeoutMs = 5000;
        settings.connectTimeoutMs = 1500;
        settings.firstByteTimeoutMs = 3000;
        // The peers on loopback stand for hosts elsewhere, which another
        // user's clients may reach.
        settings.foreignUsersRefused = [](const sockaddr*, size_t) { return false; };
        settings.localRoute = [](net::ProxyConnection& client, const net::RequestHead& head,
                                 const std::string& body) {
            if (head.uri.compare(0, 4, "/ipc") != 0) return false;
            const std::string text = head.method + " " + head.uri + " " + body;
            return client.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) +
                                "\r\n\r\n" + text);
        };
        return settings;
    }

    net::test::CurlTestPeers peers;
    test::TempDir data;
    test::PublishedApplication<HTTPApplication> app;
    std::map<std::string, std::string> secure;
    ProxyCertificates certificates{
        data.path() + "/etc/certs/proxy_ca/",
        {[this](const std::string& name) { return secure[name]; },
         [this](const std::string& name, const std::string& value) { secure[name] = value; }}};
    HTTPProxy proxy{certificates, settings()};
    test::PeerProcess nginx;
    int nginxTls = 0;
    long long mediaSize = 0;
    std::string mediaSha;
    test::PeerProcess hostile;
};

class HTTPProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peers = new ProxyPeers; }
    static void TearDownTestSuite() {
        delete peers;
        peers = nullptr;
    }
    void SetUp() override { peers->peers.clearScripted(); }

    std::string caFile() const { return peers->data.path() + "/etc/certs/proxy_ca/proxy_ca.crt"; }
    std::string scriptTarget() const {
        const std::string url = peers->peers.scriptedTlsUrl("/");
        return url.substr(8, url.size() - 9);
    }

    struct Exchange {
        std::string connect;
        std::vector<std::string> answers;
        bool closed = false;
        std::vector<std::string> peer;
    };
    // One connection of the python client (tests/support/proxy_client.py),
    // to the suite's proxy unless another port is given.
    Exchange exchange(const std::string& connect, const std::string& sni,
                      const std::vector<std::string>& sends, int answers = 1, bool checkClosed = false,
                      int pauseMs = 0, uint16_t proxyPort = 0, int64_t hangUpAfter = 0) {
        base::Variant job;
        job["hang_up_after"] = base::Variant(hangUpAfter);
        job["proxy"] = base::Variant(static_cast<int64_t>(proxyPort ? proxyPort : peers->proxy.port()));
        job["connect"] = connect.empty() ? base::Variant() : base::Variant(connect);
        job["ca"] = caFile();
        job["sni"] = sni;
        for (const std::string& text : sends) job["sends"][job["sends"].size()] = text;
        job["answers"] = base::Variant(static_cast<int64_t>(answers));
        job["check_closed"] = base::Variant(checkClosed);
        job["pause_ms"] = base::Variant(static_cast<int64_t>(pauseMs));
        const test::CommandResult result = test::runCommand(
            {"/usr/bin/python3", test::sourcePath("tests/support/proxy_client.py")}, job.toString());
        EXPECT_EQ(0, result.exitCode) << result.output;
        std::istringstream in(result.output);
        const base::Variant answer = base::Variant::fromJSON(in);
        Exchange out;
        out.connect = answer["connect"].string();
        for (const auto& text : answer["answers"].array())
            out.answers.push_back(base::Base64::decode(text.string()));
        out.closed = answer["closed"].boolean();
        for (const auto& name : answer["peer"].array()) out.peer.push_back(name.string());
        return out;
    }
    // A CONNECT on a connection of the test's own: the answer's head, empty
    // when the proxy closed without one.
    static std::string connectOnly(const std::string& target, uint16_t proxyPort = 0) {
        std::string head;
        ::close(connectHeld(target, proxyPort, head));
        return head;
    }
    // The same, the connection kept open: its descriptor.
    static int connectHeld(const std::string& target, uint16_t proxyPort, std::string& head) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(proxyPort ? proxyPort : peers->proxy.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        const std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char byte;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &byte, 1, 0) == 1) head += byte;
        return fd;
    }
    // The CONNECT of the proxy's own user, beside tunnels of another local user:
    // answered each time, and its tunnel carries a request end to end (TLS
    // with the host certificate of the proxy CA, then nginx's answer). What
    // the CONNECT took is printed: within a second here (tens of ms, a few
    // hundred for the first one, queued behind another user's burst of
    // CONNECTs on two sanitized cores); the bound only catches a proxy whose
    // workers a tunnel holds (seconds, or a 503).
    void expectOwnUserServed(const std::string& target, const std::string& beside, uint16_t proxyPort = 0) {
        for (int i = 0; i < 3; ++i) {
            const auto begun = std::chrono::steady_clock::now();
            const std::string answer = connectOnly(target, proxyPort);
            const int64_t ms = test::msSince(begun);
            std::printf("the proxy's own CONNECT beside %s: \"%s\" in %lld ms\n", beside.c_str(),
                        answer.substr(0, answer.find('\r')).c_str(), static_cast<long long>(ms));
            EXPECT_EQ(0u, answer.find("HTTP/1.0 200 ")) << answer;
            EXPECT_LT(ms, 1000);
        }
        const auto answers =
            exchange(target, "good.test", {"GET /small.bin HTTP/1.1\r\nHost: " + target + "\r\n\r\n"}, 1,
                     false, 0, proxyPort)
                .answers;
        ASSERT_EQ(1u, answers.size());
        EXPECT_EQ(0u, answers[0].find("HTTP/1.1 200 OK\r\n")) << answers[0].substr(0, 200);
        EXPECT_EQ(1024u, answers[0].size() - answers[0].find("\r\n\r\n") - 4);
    }
    std::vector<std::string> scriptedPaths() {
        std::vector<std::string> paths;
        for (const auto& entry : peers->peers.scriptedLog()) {
            const std::string& path = entry["path"].string();
            paths.push_back(path.substr(0, path.find('?')));
        }
        return paths;
    }

    static ProxyPeers* peers;
};

ProxyPeers* HTTPProxyTest::peers = nullptr;

TEST(HTTPProxyTargets, ConnectTargetsInEveryForm) {
    const struct {
        const char* target;
        bool valid;
        const char* host;
        const char* port;
    } cases[] = {
        {"Good.Test:443", true, "good.test", "443"},
        {"good.test", true, "good.test", ""},
        {"https://good.test:8443", true, "good.test", "8443"},
        {"//good.test:8443", true, "good.test", "8443"},
        {"[::1]:8443", true, "::1", "8443"},
        {":443", false, "", ""},
        {"[::1:443", false, "", ""},
        {"good.test:44st:443", false, "", ""},
        {"good.test:65536", false, "", ""},
        {"good.test:", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::string host;
        std::string port;
        EXPECT_EQ(c.valid, HTTPProxy::connectTarget(c.target, host, port));
        if (!c.valid) continue;
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
    }
}

std::string sha256(const std::string& file) {
    const std::string out = test::runCommand({"sha256sum", file}).output;
    return out.substr(0, out.find(' '));
}

TEST_F(HTTPProxyTest, CurlThroughTheTunnelGetsWhatItGetsDirectly) {
    const std::string direct = peers->data.path() + "/direct.bin";
    const std::string proxied = peers->data.path() + "/proxied.bin";
    const std::string url = "https://good.test:" + std::to_string(peers->nginxTls) + "/media.bin";
    const std::string resolve = "good.test:" + std::to_string(peers->nginxTls) + ":127.0.0.1";
    ASSERT_EQ(0, test::runCommand({"curl", "-sSf", "--resolve", resolve, "--cacert",
                                   peers->peers.ca.certificate().certificatePath, "-o", direct, url})
                     .exitCode);
    const test::CommandResult viaProxy =
        test::runCommand({"curl", "-sSf", "-x", "http://127.0.0.1:" + std::to_string(peers->proxy.port()),
                          "--cacert", caFile(), "-o", proxied, "-w", "%{http_code} %{size_download}", url});
    ASSERT_EQ(0, viaProxy.exitCode);
    EXPECT_EQ("200 " + std::to_string(peers->mediaSize), viaProxy.output);
    EXPECT_EQ(peers->mediaSha, sha256(direct));
    EXPECT_EQ(peers->mediaSha, sha256(proxied));
}

// A real browser sends everything, loopback included, through the proxy and
// trusts the proxy CA but not the test CA: an HTTPS page of nginx (whose
// certificate the test CA, the UI's trust anchor, issued) arrives without a
// certificate error, on a host certificate of the proxy's.
TEST_F(HTTPProxyTest, ABrowserTrustingTheProxyCALoadsAnHttpsPageThroughIt) {
    const std::string page = peers->data.write("index.html",
                                               "<html><head><title>through the proxy</title></head>"
                                               "<body><p>nginx page 7f3a</p></body></html>");
    const auto localhost = peers->peers.ca.issueServer("localhost");
    test::PeerProcess site;
    ASSERT_TRUE(site.startPython(test::sourcePath("tests/peers/nginx_peer.py"),
                                 {"--size", "1024", "--serve", page, "--tls",
                                  "localhost:" + localhost.certificatePath + ":" + localhost.keyPath}));
    const std::string url = "https://localhost:" + site.readValue("tls") + "/";
    const test::CommandResult run = test::runCommand(
        {"timeout", "90", ZV_PYTHON3, test::sourcePath("src/application/tests/bridge_browser_check.py"),
         "--proxy", std::to_string(peers->proxy.port()), caFile(), url});
    ASSERT_EQ(0, run.exitCode) << run.output;
    std::istringstream in(run.output);
    const base::Variant result = base::Variant::fromJSON(in);
    EXPECT_EQ(url, result.mapString("url"));
    // The browser's certificate error page has a title and text of its own.
    EXPECT_EQ("through the proxy", result.mapString("title")) << run.output;
    EXPECT_EQ("nginx page 7f3a", result.mapString("text"));
    const std::string subject =
        test::runCommand({"openssl", "x509", "-noout", "-subject", "-nameopt", "RFC2253", "-in", caFile()})
            .output;
    EXPECT_EQ("subject=" + result.mapString("issuer") + "\n", subject);
}

TEST_F(HTTPProxyTest, TunnelEndsTlsWithAHostCertificateAndRelaysAnswers) {
    const std::string host = "Host: script.test\r\n";
    const Exchange one =
        exchange(scriptTarget(), "script.test", {"GET /pattern?size=5000 HTTP/1.1\r\n" + host + "\r\n"});
    EXPECT_EQ("HTTP/1.0 200 Connection established\r\n\r\n", one.connect);
    EXPECT_EQ(std::vector<std::string>{"script.test"}, one.peer);
    ASSERT_EQ(1u, one.answers.size());
    const std::string& answer = one.answers[0];
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 ")) << answer;
    EXPECT_NE(std::string::npos, answer.find("\r\nContent-Length: 5000\r\n"));
    EXPECT_NE(std::string::npos, answer.find("\r\nConnection: keep-alive\r\n\r\n"));
    EXPECT_EQ(answer.find("Connection:"), answer.rfind("Connection:"));
    std::string pattern;
    for (int i = 0; i < 5000; ++i) pattern += static_cast<char>(i % 251);
    EXPECT_EQ(pattern, answer.substr(answer.size() - 5000));

    // The upstream's own hop fields stay out; two requests in one TLS record
    // are both answered, in order; a body arriving in a later record is
    // read whole first; an answer to HEAD has no body and the tunnel goes on.
    const Exchange more =
        exchange(scriptTarget(), "script.test",
                 {"GET /headers?Connection=upgrade&Proxy-Connection=x&X-Kept=1 HTTP/1.1\r\n" + host +
                      "\r\nGET /two HTTP/1.1\r\n" + host + "\r\n",
                  "POST /three HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n", "0123456789",
                  "HEAD /pattern?size=50 HTTP/1.1\r\n" + host + "\r\nGET /five HTTP/1.1\r\n" + host + "\r\n"},
                 5, false, 100);
    ASSERT_EQ(5u, more.answers.size());
    EXPECT_NE(std::string::npos, more.answers[0].find("\r\nX-Kept: 1\r\n"));
    EXPECT_EQ(std::string::npos, more.answers[0].find("upgrade"));
    EXPECT_EQ(std::string::npos, more.answers[0].find("Proxy-Connection"));
    for (const size_t i : {0, 1, 2, 4}) EXPECT_EQ("ok", more.answers[i].substr(more.answers[i].size() - 2));
    EXPECT_NE(std::string::npos, more.answers[3].find("\r\nContent-Length: 50\r\n"));
    EXPECT_EQ("\r\n\r\n", more.answers[3].substr(more.answers[3].size() - 4));
    EXPECT_EQ((std::vector<std::string>{"/pattern", "/headers", "/two", "/three", "/pattern", "/five"}),
              scriptedPaths());
    EXPECT_EQ("0123456789", peers->peers.scriptedLog()[3]["body"].string());
}

TEST_F(HTTPProxyTest, TunnelFailuresAnswerWithRealStatusesBeforeAnyByte) {
    const std::string host = "Host: script.test\r\n";
    const std::string https = peers->peers.scriptedTlsUrl("");
    const struct {
        std::string request;
        std::string status;
        std::string page;
        bool closed;
    } cases[] = {
        {"GET /redirect?status=302&location=" + https + "/next HTTP/1.1\r\n", "HTTP/1.1 302 ",
         "\r\nLocation: " + https + "/next\r\n", false},
        {"GET /redirect?status=302&location=http://evil.test/x HTTP/1.1\r\n", "HTTP/1.1 403 Forbidden",
         "Proxy|302|Proxy redirect forbidden: http://evil.test/x|" + https + "/redirect", true},
        {"GET /redirect?status=301&name=X-None HTTP/1.1\r\n", "HTTP/1.1 403 Forbidden", "get redirect url",
         true},
        {"GET /stall HTTP/1.1\r\n", "HTTP/1.1 504 Gateway Timeout", "Proxy|28|Curl error: ", true},
        {"GET /x HTTP/1.1\r\n" + host + "Content-Length: 131072\r\n", "HTTP/1.1 413 ",
         "Request body too large", true},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 411 ", "Chunked request body", true},
        // Cut after the first body bytes went out: the client sees the
        // connection end, never an error page appended to the body.
        {"GET /cut?size=100 HTTP/1.1\r\n", "HTTP/1.1 200 ", "Content-Length: 100\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const Exchange result = exchange(
            scriptTarget(), "script.test",
            {c.request + (c.request.find("Host:") == std::string::npos ? host : "") + "\r\n"}, 1, c.closed);
        ASSERT_EQ(1u, result.answers.size());
        EXPECT_EQ(0u, result.answers[0].find(c.status)) << result.answers[0];
        EXPECT_NE(std::string::npos, result.answers[0].find(c.page)) << result.answers[0];
        EXPECT_EQ(c.closed, result.closed);
        EXPECT_EQ(std::string::npos, result.answers[0].find("HTTP/1.1", 1)) << result.answers[0];
    }
}

// A TLS client in a tunnel the test holds; the host certificate is not
// what it looks at.
class TunnelClient {
public:
    TunnelClient(int socket, const char* name)
        : m_context(SSL_CTX_new(TLS_client_method())), m_session(SSL_new(m_context)) {
        SSL_set_fd(m_session, socket);
        SSL_set_tlsext_host_name(m_session, name);
        m_connected = SSL_connect(m_session) == 1;
    }
    ~TunnelClient() {
        SSL_free(m_session);
        SSL_CTX_free(m_context);
    }
    TunnelClient(const TunnelClient&) = delete;
    TunnelClient& operator=(const TunnelClient&) = delete;

    bool connected() const { return m_connected; }
    bool send(const std::string& text) {
        return SSL_write(m_session, text.data(), static_cast<int>(text.size())) ==
               static_cast<int>(text.size());
    }
    // Until the tunnel ends (or a read waits past the socket's limit).
    std::string readToTheEnd() {
        std::string text;
        char buffer[4096];
        int n;
        while ((n = SSL_read(m_session, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    SSL_CTX* m_context;
    SSL* m_session;
    bool m_connected = false;
};

// The tunnels' loop running late (here one of its log writes takes longer
// than the head time) takes what came meanwhile before it judges a
// deadline: a request sent in time inside a tunnel is answered, not ended
// as timed out.
TEST_F(HTTPProxyTest, ALateTunnelLoopReadsWhatCameInTimeBeforeTimingAnyoneOut) {
    HTTPProxy::Settings settings = ProxyPeers::settings();
    settings.headTimeoutMs = 400;
    HTTPProxy proxy(peers->certificates, settings);
    ASSERT_TRUE(proxy.start(0));
    std::string granted;
    const int socket = connectHeld(scriptTarget(), proxy.port(), granted);
    ASSERT_EQ("HTTP/1.0 200 Connection established\r\n\r\n", granted);
    TunnelClient client(socket, "script.test");
    ASSERT_TRUE(client.connected());
    // A CONNECT its host refuses: the loop logs why, and that log write is
    // slow. The tunnel's deadline is set by then.
    const std::string nowhere = "nowhere.test:" + std::to_string(test::unusedLoopbackPort());
    test::ScopedHoldingSink slowLog("CONNECT https://" + nowhere);
    auto refused = std::async(std::launch::async, [&] { return connectOnly(nowhere, proxy.port()); });
    ASSERT_TRUE(slowLog.waitHeld());
    const auto held = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send("GET /two HTTP/1.1\r\nHost: script.test\r\n\r\n"));
    std::this_thread::sleep_until(held + std::chrono::milliseconds(settings.headTimeoutMs + 200));
    slowLog.release();
    EXPECT_EQ(0u, test::getWithin(std::move(refused), 20, "the refused CONNECT").find("HTTP/1.1 502 "));
    const std::string answer = client.readToTheEnd();
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 ")) << answer;
    EXPECT_EQ("ok", answer.substr(answer.size() - std::min<size_t>(2, answer.size())));
    ::close(socket);
    proxy.stop();
}

// Every body whose length could be read more than one way is refused before
// the request goes upstream: the same table as every server of ours.
TEST_F(HTTPProxyTest, BodyLengthsAreReadOneWay) {
    for (const test::BodyFramingCase& c : test::bodyFramingCases()) {
        SCOPED_TRACE(c.name);
        const Exchange result = exchange(
            scriptTarget(), "script.test",
            {"POST /framing HTTP/1.1\r\nHost: script.test\r\n" + c.fields + "\r\n" + c.body}, 1, true);
        ASSERT_EQ(1u, result.answers.size());
        EXPECT_TRUE(c.answers(test::replyStatus(result.answers[0]))) << result.answers[0];
        EXPECT_TRUE(result.closed);
    }
    for (const std::string& path : scriptedPaths()) EXPECT_NE("/framing", path);
}

// A CONNECT to a host given by name is answered within its bound whatever
// the resolver does: a name it never answers for (504 once the look-up and
// connect time is over), or, with the resolver stopped, every name (502 at
// once); ten of them at a time hold no client of the proxy back.
TEST_F(HTTPProxyTest, NamedConnectsAreAnsweredWithinTheirBound) {
    peers->peers.dns.set("stalled.test", R"({"drop":true})");
    const std::string live = std::to_string(peers->nginxTls);
    const std::string closed = std::to_string(test::unusedLoopbackPort());
    // status: the answer's start, or two of them with "|" between.
    auto answered = [&](const std::string& target, const std::string& status, int withinMs) {
        SCOPED_TRACE(target);
        const auto begun = std::chrono::steady_clock::now();
        const Exchange result = exchange(target, "", {});
        const std::string first = status.substr(0, status.find('|'));
        const std::string second = status.substr(status.find('|') + 1);
        EXPECT_TRUE(result.connect.rfind(first, 0) == 0 || result.connect.rfind(second, 0) == 0)
            << result.connect;
        EXPECT_LT(test::msSince(begun), withinMs);
    };
    auto plain = [&](const std::string& url, const char* status, int withinMs) {
        SCOPED_TRACE(url);
        const auto begun = std::chrono::steady_clock::now();
        const Exchange result = exchange("", "", {"GET " + url + " HTTP/1.1\r\n\r\n"}, 1, true);
        ASSERT_EQ(1u, result.answers.size());
        EXPECT_EQ(0u, result.answers[0].find(status)) << result.answers[0];
        EXPECT_LT(test::msSince(begun), withinMs);
    };
    answered("stalled.test:443", "HTTP/1.1 504 ", 1500 + 2000);
    answered("localhost:" + closed, "HTTP/1.1 502 ", 2000);
    plain("http://stalled.test/a.png", "HTTP/1.1 504 ", 1500 + 2000);
    {
        std::vector<std::thread> clients;
        for (int i = 0; i < 10; ++i)
            // A user's connects beyond its count wait for their turn; one
            // that starts once the name's lookup has failed is answered 502
            // at once.
            clients.emplace_back(
                [&] { answered("stalled.test:443", "HTTP/1.1 504 |HTTP/1.1 502 ", 2 * 1500 + 4000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Exchange other = exchange(scriptTarget(), "script.test",
                                        {"GET /pattern?size=10 HTTP/1.1\r\nHost: script.test\r\n\r\n"});
        EXPECT_EQ("HTTP/1.0 200 Connection established\r\n\r\n", other.connect);
        for (std::thread& client : clients) client.join();
    }
    net::DnsManager::shutdown();
    for (const std::string& target :
         {"localhost:" + live, "localhost:" + closed, std::string("no-such-name.invalid:443")})
        answered(target, "HTTP/1.1 502 ", 2000);
    plain("http://no-such-name.invalid/a.png", "HTTP/1.1 502 ", 2000);
    peers->peers.startResolver();
}

// Host certificates are made only for targets the proxy reached, and kept
// as a bounded cache: thousands of names of unreachable hosts leave no
// file, and many reachable ones no more than the cache holds.
TEST_F(HTTPProxyTest, HostCertificatesAreBounded) {
    const std::string folder = peers->data.path() + "/etc/certs/proxy_ca/";
    auto files = [&] {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            count += entry.path().extension() == ".crt" && entry.path().filename() != "proxy_ca.crt";
        return count;
    };
    const size_t before = files();
    // Every name resolves to 127.0.0.1, where nothing listens on 443.
    for (int i = 0; i < 3000; ++i) {
        const std::string head = connectOnly("host-" + std::to_string(i) + ".invalid:443");
        if (i % 500 == 0) {
            EXPECT_EQ(0u, head.find("HTTP/1.1 502 ")) << head;
        }
    }
    EXPECT_EQ(before, files()) << "no certificate for a host never reached";
    const std::string live = std::to_string(peers->nginxTls);
    for (size_t i = 0; i < ProxyCertificates::kMaxHosts + 50; ++i) {
        const std::string head = connectOnly("reached-" + std::to_string(i) + ".test:" + live);
        if (i % 50 == 0) {
            EXPECT_EQ(0u, head.find("HTTP/1.0 200 ")) << head;
        }
    }
    EXPECT_LE(files(), ProxyCertificates::kMaxHosts);
    EXPECT_GE(files(), ProxyCertificates::kMaxHosts - 1);
}

// Connections of another local user that send nothing wait in the proxy's
// event loop, not on its workers: beside twice as many as there are
// workers, a CONNECT is answered at once; the silent ones are closed once
// their head time is over.
TEST_F(HTTPProxyTest, IdleConnectionsOfAnotherUserHoldNoWorker) {
    if (geteuid() != 0) GTEST_SKIP() << "running the crowd as another user (nobody) needs root";
    const std::string target = "good.test:" + std::to_string(peers->nginxTls);
    // The host's certificate is made before the clock runs.
    ASSERT_EQ(0u, connectOnly(target).find("HTTP/1.0 200 "));
    test::PeerProcess crowd;
    const std::string count = std::to_string(2 * ProxyPeers::settings().workers);
    ASSERT_TRUE(crowd.launchPythonAsNobody(test::sourcePath("tests/peers/telnet_client.py"),
                                           {"crowd", std::to_string(peers->proxy.port()), count}));
    ASSERT_EQ("held " + count, crowd.readLine(60000));
    for (int i = 0; i < 3; ++i) {
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(0u, connectOnly(target).find("HTTP/1.0 200 "));
        const int64_t ms = test::msSince(begun);
        std::printf("a CONNECT beside %s silent connections: answered in %lld ms\n", count.c_str(),
                    static_cast<long long>(ms));
        EXPECT_LT(ms, 1000);
    }
    EXPECT_TRUE(test::waitFor([&] { return crowd.command("count") == "closed " + count; }, 20000));
    EXPECT_EQ(0, crowd.finish(20000));
}

// Another local user's CONNECTs, granted and then never started (no TLS),
// neither wait for a worker nor fill the proxy: its tunnels beyond its
// count give way to its own later ones, and the proxy's own user is
// served at once beside them.
TEST_F(HTTPProxyTest, StalledTunnelsOfAnotherUserLeaveTheProxysOwnUserServed) {
    if (geteuid() != 0) GTEST_SKIP() << "running the crowd as another user (nobody) needs root";
    const std::string target = "good.test:" + std::to_string(peers->nginxTls);
    // The host's certificate is made before the clock runs.
    ASSERT_EQ(0u, connectOnly(target).find("HTTP/1.0 200 "));
    test::PeerProcess crowd;
    ASSERT_TRUE(crowd.launchPythonAsNobody(test::sourcePath("src/application/tests/tunnel_crowd.py"),
                                           {"stalled", std::to_string(peers->proxy.port()), target, "80"}));
    ASSERT_EQ("sent 80", crowd.readLine(60000));
    expectOwnUserServed(target, "80 stalled tunnels of another user");
    int granted = 0, refused = 0, closed = 0;
    EXPECT_TRUE(test::waitFor(
        [&] {
            std::sscanf(crowd.command("count").c_str(), "granted %d refused %d closed %d", &granted, &refused,
                        &closed);
            return granted + refused == 80 &&
                   granted - closed <= static_cast<int>(ProxyPeers::settings().tunnelsPerUser);
        },
        20000));
    std::printf("80 stalled CONNECTs of another user: %d granted, %d refused, %d of the granted closed\n",
                granted, refused, closed);
    EXPECT_EQ(0, crowd.finish(20000));
}

// Another local user's tunnels take the places other users may have (all
// but a quarter): beyond them its quietest gives way to its own newcomer,
// the proxy's own user comes into the quarter kept for it, and beyond that
// the quietest of the other user's tunnels gives way to each of its
// newcomers.
TEST_F(HTTPProxyTest, WithEveryTunnelTakenTheOtherUsersQuietestGivesWay) {
    if (geteuid() != 0) GTEST_SKIP() << "running the crowd as another user (nobody) needs root";
    HTTPProxy::Settings settings = ProxyPeers::settings();
    settings.maxTunnels = settings.tunnelsPerUser = 8;
    // No time-out ends the crowd's tunnels meanwhile.
    settings.headTimeoutMs = 60000;
    HTTPProxy small(peers->certificates, settings);
    ASSERT_TRUE(small.start(0));
    const std::string target = "good.test:" + std::to_string(peers->nginxTls);
    test::PeerProcess crowd;
    ASSERT_TRUE(crowd.launchPythonAsNobody(test::sourcePath("src/application/tests/tunnel_crowd.py"),
                                           {"stalled", std::to_string(small.port()), target, "8"}));
    ASSERT_EQ("sent 8", crowd.readLine(60000));
    // Its tunnels beyond those that other users may have: refused, or (a
    // tunnel of its quiet for nothing) given way to, as they came.
    int granted = 0, refused = 0, closed = 0;
    const auto crowdCount = [&] {
        std::sscanf(crowd.command("count").c_str(), "granted %d refused %d closed %d", &granted, &refused,
                    &closed);
    };
    ASSERT_TRUE(test::waitFor([&] {
        crowdCount();
        return granted + refused == 8 && granted - closed == 6;
    })) << granted
        << " granted, " << refused << " refused, " << closed << " closed";
    const int closedBefore = closed;
    std::vector<int> own;
    for (int i = 1; i <= 4; ++i) {
        std::string head;
        own.push_back(connectHeld(target, small.port(), head));
        EXPECT_EQ(0u, head.find("HTTP/1.0 200 ")) << head;
        const int expected = closedBefore + std::max(0, i - 2);
        EXPECT_TRUE(test::waitFor([&] {
            crowdCount();
            return closed == expected;
        })) << "own CONNECT "
            << i << ": " << closed << " of the crowd's closed";
    }
    for (const int fd : own) ::close(fd);
    EXPECT_EQ(0, crowd.finish(20000));
    small.stop();
}

// Ten tunnels of another local user that each send a request every 2.9 s
// hold a worker only while each request is served: the proxy's own user is
// served at once beside them, and they are served too. The proxy is the
// test's own, so that no connects of that user in an earlier test count
// against its rate here, and its head time leaves the crowd's requests,
// late on a loaded machine, well within it: no time-out ends them.
TEST_F(HTTPProxyTest, TricklingTunnelsOfAnotherUserHoldNoWorker) {
    if (geteuid() != 0) GTEST_SKIP() << "running the crowd as another user (nobody) needs root";
    HTTPProxy::Settings settings = ProxyPeers::settings();
    settings.headTimeoutMs = 6000;
    HTTPProxy proxy(peers->certificates, settings);
    ASSERT_TRUE(proxy.start(0));
    const std::string target = "good.test:" + std::to_string(peers->nginxTls);
    ASSERT_EQ(0u, connectOnly(target, proxy.port()).find("HTTP/1.0 200 "));
    test::PeerProcess crowd;
    const std::string count = std::to_string(settings.workers);
    ASSERT_TRUE(crowd.launchPythonAsNobody(test::sourcePath("src/application/tests/tunnel_crowd.py"),
                                           {"trickle", std::to_string(proxy.port()), target, count, "2900"}));
    ASSERT_EQ("ready " + count, crowd.readLine(60000));
    expectOwnUserServed(target, count + " trickling tunnels of another user", proxy.port());
    const std::string served = crowd.command("count");
    std::printf("the trickling tunnels: %s\n", served.c_str());
    EXPECT_NE(std::string::npos, served.find(" ended 0")) << served;
    EXPECT_EQ(0, crowd.finish(20000));
    proxy.stop();
}

// Tunnels of another local user that each ask a large answer and never
// read it hold only their own answers: the proxy's one transfer thread
// never waits on a client (each answer waits in a bounded queue of its own
// and its transfer pauses), so the proxy's own user is answered at once and
// whole beside them; each stalled answer ends once its client has taken
// nothing for the stall time, and what it held is let go; a client of a
// third user that reads slowly but steadily gets its whole answer.
TEST_F(HTTPProxyTest, ClientsThatNeverReadStallOnlyTheirOwnAnswers) {
    if (geteuid() != 0) GTEST_SKIP() << "running the crowd as another user (nobody) needs root";
    HTTPProxy::Settings settings = ProxyPeers::settings();
    settings.clientStallMs = 2000;
    HTTPProxy proxy(peers->certificates, settings);
    ASSERT_TRUE(proxy.start(0));
    const std::string target = "good.test:" + std::to_string(peers->nginxTls);
    const std::string port = std::to_string(proxy.port());
    ASSERT_EQ(0u, connectOnly(target, proxy.port()).find("HTTP/1.0 200 "));
    test::PeerProcess crowd;
    const int count = 4;
    ASSERT_TRUE(crowd.launchPythonAsNobody(test::sourcePath("src/application/tests/tunnel_crowd.py"),
                                           {"unread", port, target, std::to_string(count), "/media.bin"}));
    ASSERT_EQ("sent " + std::to_string(count), crowd.readLine(60000));
    // Each unread answer under way has filled its client's socket and then
    // its queue: a local user's https transfers run three at a time (half
    // the transfer thread's places), the fourth waits for one of them.
    const size_t running = 3;
    EXPECT_TRUE(
        test::waitFor([&] { return proxy.answerBytesHeld() >= running * settings.answerQueueBytes; }, 20000))
        << proxy.answerBytesHeld();
    for (int i = 0; i < 3; ++i) {
        const auto begun = std::chrono::steady_clock::now();
        const auto answers =
            exchange(target, "good.test", {"GET /small.bin HTTP/1.1\r\nHost: " + target + "\r\n\r\n"}, 1,
                     false, 0, proxy.port())
                .answers;
        const int64_t ms = test::msSince(begun);
        std::printf("the proxy's own request beside %d unread answers: answered in %lld ms\n", count,
                    static_cast<long long>(ms));
        ASSERT_EQ(1u, answers.size());
        EXPECT_EQ(0u, answers[0].find("HTTP/1.1 200 OK\r\n")) << answers[0].substr(0, 200);
        EXPECT_EQ(1024u, answers[0].size() - answers[0].find("\r\n\r\n") - 4);
        EXPECT_LT(ms, 1000);
    }
    // 12 MB of the media read at 3 MB/s, through a small receive buffer:
    // beyond what the sockets hold the answer's transfer pauses and goes on
    // many times, on the upstream connection that the answers above left
    // open.
    const std::string size = "12000000";
    const std::string direct = peers->data.path() + "/range.bin";
    ASSERT_EQ(0, test::runCommand({"curl", "-sSf", "--resolve", target + ":127.0.0.1", "--cacert",
                                   peers->peers.ca.certificate().certificatePath, "-r", "0-11999999", "-o",
                                   direct, "https://" + target + "/media.bin"})
                     .exitCode);
    const std::string sha = sha256(direct);
    // The reader is a stranger of its own: the crowd's transfers wait for
    // their user's places, which its unread answers hold.
    test::PeerProcess reader;
    ASSERT_TRUE(
        reader.launchPythonAsUser(65533, test::sourcePath("src/application/tests/tunnel_crowd.py"),
                                  {"slow", port, target, "/media.bin", std::to_string(3 << 20), size}));
    EXPECT_EQ("got 206 " + size + " " + sha, reader.readLine(60000));
    EXPECT_EQ(0, reader.finish(20000));
    std::string closed;
    EXPECT_TRUE(test::waitFor(
        [&] { return (closed = crowd.command("count")) == "closed " + std::to_string(count); }, 20000))
        << closed;
    EXPECT_TRUE(test::waitFor([&] { return proxy.answerBytesHeld() == 0; }, 20000))
        << proxy.answerBytesHeld();
    EXPECT_EQ(0, crowd.finish(20000));
    proxy.stop();
}

// With no descriptor left, a connection is taken and closed at once with
// the spare descriptor instead of being retried in a busy loop: the process
// stays quiet, the refusals are logged as a count, and once descriptors are
// back the proxy answers again.
TEST_F(HTTPProxyTest, RunningOutOfDescriptorsRefusesAtOnceAndRecovers) {
    test::ScopedRecordingSink logs;
    const std::string target = "good.test:" + std::to_string(peers->nginxTls);
    ASSERT_EQ(0u, connectOnly(target).find("HTTP/1.0 200 "));
    // The clients' descriptors are had before there are none.
    std::vector<int> clients;
    for (int i = 0; i < 20; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The sanitizers' runtime needs descriptors of its own the first time it
    // checks the type of an object: the log's sinks are checked once here.
    base::Log::warn(TRACE_MONGOOSE_PROXY, "Filling the descriptor table");
    test::NoDescriptorsLeft full;
    ASSERT_TRUE(full.ok());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(peers->proxy.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int ended = 0;
    for (const int client : clients) {
        EXPECT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
        // A refusal takes milliseconds, and one the server could still take
        // (a descriptor another thread let go meanwhile) ends at the head
        // time: this only ends a wait for a close that never comes.
        const timeval limit{20, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    rusage start{}, end{};
    ::getrusage(RUSAGE_SELF, &start);
    const auto begun = std::chrono::steady_clock::now();
    for (const int client : clients) {
        // Closed at once, or answered 408 at the head time.
        char buffer[256];
        ssize_t got;
        while ((got = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
        }
        ended += got == 0 || errno == ECONNRESET;
    }
    // A measuring window: the CPU the process spends while it has no descriptor.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::getrusage(RUSAGE_SELF, &end);
    const int64_t windowUs = test::msSince(begun) * 1000;
    full.release();
    for (const int client : clients) ::close(client);
    auto us = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; };
    const int64_t cpuUs = us(end.ru_utime) - us(start.ru_utime) + us(end.ru_stime) - us(start.ru_stime);
    std::printf("with no descriptor left: %d of %zu clients closed, the process used %.0f %% of a core\n",
                ended, clients.size(), 100.0 * cpuUs / windowUs);
    EXPECT_EQ(static_cast<int>(clients.size()), ended) << "refused, not left waiting";
    EXPECT_LT(cpuUs, windowUs / 4) << "the accept loop spins";
    // Each newcomer is either refused or takes the place of a connection
    // that has not sent its request (one an earlier case left behind): the
    // one or the other is logged as a count.
    bool counted = false;
    for (const std::string& text : logs->texts(TRACE_MONGOOSE_PROXY))
        counted = counted || text.rfind("Connections refused, no descriptor left: ", 0) == 0 ||
                  text.rfind("Connections closed to make room, ", 0) == 0;
    EXPECT_TRUE(counted) << logs->lines();
    EXPECT_EQ(0u, connectOnly(target).find("HTTP/1.0 200 ")) << "descriptors again, answers again";
}

// A client that leaves in the middle of a large answer ends that relay
// only: the proxy (this process) goes on serving.
TEST_F(HTTPProxyTest, AClientLeavingMidAnswerEndsOnlyItsRelay) {
    const std::string target = "good.test:" + std::to_string(peers->nginxTls);
    for (int i = 0; i < 3; ++i)
        exchange(target, "good.test", {"GET /media.bin HTTP/1.1\r\nHost: " + target + "\r\n\r\n"}, 1, false,
                 0, 0, 1 << 20);
    const Exchange after =
        exchange(target, "good.test", {"GET /small.bin HTTP/1.1\r\nHost: " + target + "\r\n\r\n"});
    ASSERT_EQ(1u, after.answers.size());
    EXPECT_EQ(0u, after.answers[0].find("HTTP/1.1 200 ")) << after.answers[0];
}

// The upstream's certificate is checked against the UI's trust anchors, its
// dates and the host name.
TEST_F(HTTPProxyTest, UpstreamCertificatesAreChecked) {
    const std::string port = std::to_string(peers->peers.nginxTlsPort());
    const struct {
        const char* host;
        const char* status;
        const char* page;
    } cases[] = {
        {"good.test", "HTTP/1.1 200 ", ""},
        {"wronghost.test", "HTTP/1.1 502 ", "Curl error: SSL: no alternative certificate subject name"},
        {"expired.test", "HTTP/1.1 502 ", "certificate has expired"},
        {"unknownca.test", "HTTP/1.1 502 ", "unable to get local issuer certificate"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const std::string target = std::string(c.host) + ":" + port;
        const Exchange result =
            exchange(target, c.host, {"GET /small.bin HTTP/1.1\r\nHost: " + target + "\r\n\r\n"});
        ASSERT_EQ(1u, result.answers.size());
        EXPECT_EQ(0u, result.answers[0].find(c.status)) << result.answers[0];
        EXPECT_NE(std::string::npos, result.answers[0].find(c.page)) << result.answers[0];
    }
}

// The upstream's certificate-status checks run inside its handshake, on the
// proxy's transfer thread: a responder that takes the requests and never
// answers fails them softly as fast as one that is down, and the answer
// arrives; the error cache notes the failed checks.
TEST_F(HTTPProxyTest, AStalledCertificateStatusResponderFailsSoftlyInTime) {
    test::RevocationPki pki;
    ASSERT_TRUE(pki.start());
    // Certificates are judged by the program clock.
    base::Time::setCurrentTime(base::Time(test::RevocationPki::systemMs()));
    // The PKI's root is the one trust anchor.
    const std::string uiCert = AppConfiguration::uiCert;
    const bool updatable = AppConfiguration::updatableTrustStore;
    AppConfiguration::uiCert = "file://" + peers->data.write("revocation-root.pem", pki.read("root.pem"));
    AppConfiguration::updatableTrustStore = false;
    // As the system services may have left it.
    appCertStatusSetEnabled(true);
    std::map<std::string, int64_t> took;
    for (const test::ResponderCase& c : test::kResponderCases) {
        SCOPED_TRACE(c.mode);
        // A site of its own: no upstream connection or TLS session of an
        // earlier case is reused, so every case has its full handshake.
        test::PeerProcess site;
        ASSERT_TRUE(
            site.startPython(test::sourcePath("tests/peers/nginx_peer.py"),
                             {"--size", "4096", "--tls",
                              "127.0.0.1:" + pki.file("spare-chain.pem") + ":" + pki.file("spare.key")}));
        const std::string target = "127.0.0.1:" + site.readValue("tls");
        appCertStatusShutdown();  // a fresh pair of caches remembers nothing
        ASSERT_EQ("ok", pki.command(std::string("crl ") + c.mode));
        ASSERT_EQ("ok", pki.command(std::string("ocsp ") + c.mode));
        const std::pair<int, int> before = pki.counts();
        const auto begun = std::chrono::steady_clock::now();
        const Exchange result =
            exchange(target, "127.0.0.1", {"GET /small.bin HTTP/1.1\r\nHost: " + target + "\r\n\r\n"});
        took[c.mode] = test::msSince(begun);
        std::printf("%s responder: the answer came after %lld ms\n", c.mode,
                    static_cast<long long>(took[c.mode]));
        ASSERT_EQ(1u, result.answers.size());
        EXPECT_EQ(0u, result.answers[0].find("HTTP/1.1 200 ")) << result.answers[0];
        EXPECT_EQ(1024u, result.answers[0].size() - result.answers[0].find("\r\n\r\n") - 4);
        test::expectRevocationOutcome(pki, before, c.checked);
    }
    EXPECT_LE(took["stall"], took["down"] + 1000);
    AppConfiguration::uiCert = uiCert;
    AppConfiguration::updatableTrustStore = updatable;
    appCertStatusShutdown();
}

// An address literal in brackets: the proxy connects to IPv4 hosts alone,
// so the tunnel is refused before any certificate is made (the certificate
// of such a host names the address; ProxyCertificatesTest shows it).
TEST_F(HTTPProxyTest, IPv6ConnectTargets) {
    const Exchange result = exchange("[::1]:9", "::1", {}, 0, true);
    EXPECT_EQ(0u, result.connect.find("HTTP/1.1 502 Bad Gateway")) << result.connect;
    EXPECT_TRUE(result.closed);
    EXPECT_FALSE(std::filesystem::exists(peers->data.path() + "/etc/certs/proxy_ca/::1.crt"));

    const Exchange bad = exchange(":443", "", {}, 0, true);
    EXPECT_EQ(0u, bad.connect.find("HTTP/1.1 400 Bad Request")) << bad.connect;
}

TEST_F(HTTPProxyTest, PlainRequests) {
    const std::string hostile = "http://127.0.0.1:" + std::to_string(peers->hostile.port());
    const std::string nginx = "http://127.0.0.1:" + std::to_string(peers->nginx.port());
    // The filter refuses the request, then the answer's type; an upstream
    // that cannot be reached; markup in the URL stays text on the page.
    const struct {
        std::string request;
        std::string status;
        std::string page;
    } cases[] = {
        {"GET " + nginx + "/media.bin HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden",
         "Proxy connection forbidden"},
        {"GET file:///etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden", "Proxy connection forbidden"},
        {"GET " + nginx + "/missing.png HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden",
         "Proxy content type forbidden: text/html"},
        {"GET http://127.0.0.1:9/<b>.png HTTP/1.1\r\n\r\n", "HTTP/1.1 502 Bad Gateway", "/&lt;b&gt;.png"},
        {"GET http://localcontrol.zoka/other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Proxy|404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const Exchange result = exchange("", "", {c.request}, 1, true);
        ASSERT_EQ(1u, result.answers.size());
        EXPECT_EQ(0u, result.answers[0].find(c.status)) << result.answers[0];
        EXPECT_NE(std::string::npos, result.answers[0].find(c.page)) << result.answers[0];
        EXPECT_EQ(std::string::npos, result.answers[0].find("Access-Control-Allow-Origin"));
        EXPECT_TRUE(result.closed);
    }

    // The bridge's own host takes the local route, and the connection stays.
    const Exchange local = exchange("", "",
                                    {"POST http://localcontrol.zoka/ipc?object=a HTTP/1.1\r\nContent-Length: "
                                     "3\r\n\r\nabcGET http://localcontrol.zoka/ipc HTTP/1.1\r\n\r\n"},
                                    2);
    ASSERT_EQ(2u, local.answers.size());
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 22\r\n\r\nPOST /ipc?object=a abc", local.answers[0]);
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nGET /ipc ", local.answers[1]);

    // A chunked answer is framed anew (lower-case sizes) and the plain
    // connection closes after it; a proxy whose filter lets plain http
    // through reaches the peer.
    HTTPProxy::Settings open = ProxyPeers::settings();
    open.urlAllowed = [](const std::string&, const char*, int) { return true; };
    HTTPProxy openProxy(peers->certificates, open);
    ASSERT_TRUE(openProxy.start(0));
    const Exchange chunked = exchange("", "", {"GET " + hostile + "/chunked?size=3000 HTTP/1.1\r\n\r\n"}, 1,
                                      true, 0, openProxy.port());
    ASSERT_EQ(1u, chunked.answers.size());
    const std::string& answer = chunked.answers[0];
    const size_t body = answer.find("\r\n\r\n") + 4;
    EXPECT_NE(std::string::npos, answer.find("Transfer-Encoding: chunked\r\n"));
    EXPECT_NE(std::string::npos, answer.find("\r\nConnection: close\r\n\r\n"));
    std::string decoded;
    size_t at = body;
    for (;;) {
        const size_t end = answer.find("\r\n", at);
        ASSERT_NE(std::string::npos, end);
        const std::string size = answer.substr(at, end - at);
        ASSERT_TRUE(std::regex_match(size, std::regex("[0-9a-f]+"))) << size;
        const size_t n = std::stoul(size, nullptr, 16);
        if (n == 0) {
            // The upstream's trailer field follows the last chunk.
            EXPECT_EQ("X-Trailer: done\r\n\r\n", answer.substr(end + 2));
            break;
        }
        decoded += answer.substr(end + 2, n);
        at = end + 2 + n + 2;
    }
    EXPECT_EQ(3000u, decoded.size());
    EXPECT_TRUE(chunked.closed);
}

// A client of another local user reaches no server of this host through
// the proxy (which would take it for the proxy's own user): its plain GET
// and its CONNECT to a loopback server, by address or by a name that
// resolves to it, are refused with 403; the proxy's own user's are served.
TEST_F(HTTPProxyTest, AnotherUsersClientReachesNoServerOfThisHost) {
    if (geteuid() != 0) GTEST_SKIP() << "running a client as another user (nobody) needs root";
    HTTPProxy::Settings settings = ProxyPeers::settings();
    settings.foreignUsersRefused = &isThisHostAddress;
    settings.urlAllowed = [](const std::string&, const char*, int) { return true; };
    HTTPProxy proxy(peers->certificates, settings);
    ASSERT_TRUE(proxy.start(0));
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
    const std::string plain = std::to_string(peers->nginx.port());
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* status;
    };
    const Case cases[] = {
        {"GET by address", {"-w", "%{http_code}", "http://127.0.0.1:" + plain + "/small.bin"}, "403"},
        {"GET by name", {"-w", "%{http_code}", "http://localhost:" + plain + "/small.bin"}, "403"},
        {"CONNECT by address", {"-p", "-w", "%{http_connect}", "https://127.0.0.1:" + plain + "/"}, "403"},
        {"CONNECT by name", {"-p", "-w", "%{http_connect}", "https://localhost:" + plain + "/"}, "403"},
    };
    for (const Case& c : cases) {
        for (const bool foreign : {true, false}) {
            std::vector<std::string> command;
            if (foreign) command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            command.insert(command.end(), {"curl", "-s", "-o", "/dev/null", "-m", "20", "-x", proxyAddress});
            command.insert(command.end(), c.arguments.begin(), c.arguments.end());
            const std::string status = test::runCommand(command).output;
            if (foreign)
                EXPECT_EQ(c.status, status) << c.what << " of another user";
            else
                // The proxy's own user's tunnel is granted (its TLS then
                // fails on the plain server), its GET answered.
                EXPECT_EQ("200", status) << c.what << " of the proxy's own user";
        }
    }
    proxy.stop();
}

// The proxy's own user's real work: a plain request, and a tunnel with a
// request inside it, each answered whole.
std::vector<test::WorkExchange> ownUsersWork(const std::string& nginx, const std::string& plainTail,
                                             const std::string& tunnelTarget, const std::string& tunnelTail) {
    test::WorkExchange plain;
    plain.request = "GET http://" + nginx + "/small.bin HTTP/1.1\r\nHost: " + nginx + "\r\n\r\n";
    plain.expect = plainTail;
    test::WorkExchange tunnel;
    tunnel.request = "CONNECT " + tunnelTarget + " HTTP/1.1\r\nHost: " + tunnelTarget + "\r\n\r\n";
    tunnel.expect = "HTTP/1.0 200 Connection established\r\n\r\n";
    tunnel.then = "GET /small.bin HTTP/1.1\r\nHost: " + tunnelTarget + "\r\n\r\n";
    tunnel.thenExpect = tunnelTail;
    tunnel.tls = true;
    return {plain, tunnel};
}

// The kit's attackers and a few of the proxy's own requests, on a proxy
// whose filter lets plain http through to the plain nginx.
class HTTPProxyHostileClientsTest : public HTTPProxyTest {
protected:
    static HTTPProxy::Settings open() {
        HTTPProxy::Settings settings = ProxyPeers::settings();
        settings.urlAllowed = [](const std::string&, const char*, int) { return true; };
        return settings;
    }
    // The last bytes of what the plain nginx answers to the request's
    // curl arguments.
    static std::string tailOf(const std::vector<std::string>& arguments, size_t bytes) {
        const std::string file = peers->data.path() + "/tail.bin";
        std::vector<std::string> command = {"curl", "-sSf", "-o", file};
        command.insert(command.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(0, test::runCommand(command).exitCode);
        std::ifstream in(file, std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.substr(all.size() - std::min(all.size(), bytes));
    }
    // The row's well-behaved client answered in time, and what the attackers
    // held let go: their connections, tunnels and answers.
    static void expectServed(const HTTPProxy& proxy, const test::AttackRow& row, bool full,
                             int64_t boundUs = test::HostileClients::kBoundUs) {
        const std::string shape = test::attackLoadName(row.load);
        EXPECT_EQ(row.exchanges, row.answered) << shape;
        // The median's goal counts at full scale, as the kit's row check has
        // it; at CI scale, which the race detector's tree runs too, the bound
        // is on the longest answer.
        if (full) {
            EXPECT_LT(row.medianUs, test::HostileClients::kGoalUs) << shape;
        }
        EXPECT_LT(row.longestUs, boundUs) << shape;
        EXPECT_TRUE(test::waitFor([&] {
            return proxy.answersWriting() == 0 && proxy.tunnelsOpen() == 0 && proxy.answerBytesHeld() == 0;
        })) << shape
            << ": " << proxy.answersWriting() << " answers, " << proxy.tunnelsOpen() << " tunnels, "
            << proxy.answerBytesHeld() << " bytes";
        // Beyond those, the upstream connections curl keeps for the next
        // transfers (at most 10 plain and 6 https).
        EXPECT_LE(row.fdsAfter, row.fdsBefore + 16) << shape;
        if (row.heapPeak >= 0)
            EXPECT_LT(row.heapEnd, 8 << 20) << shape;
        else
            EXPECT_LT(row.rssAfterKb - row.rssBeforeKb, 64 * 1024) << shape;
    }
    // Tunnels of each of users (32 each) whose requests wait on an upstream that
    // never answers (answered 504 at the upstream's first-byte time, and asked
    // again), held all the while: beside them the proxy's own user's CONNECTs
    // are answered and its requests inside them and outside served on time.
    // knownEnded: exchanges that may end without their answer (a known
    // limit, counted).
    void stalledUpstreamsLeaveTheOwnUserServed(const std::vector<uid_t>& users, const std::string& who,
                                               int64_t boundUs = test::HostileClients::kBoundUs,
                                               int knownEnded = 0) {
        HTTPProxy proxy(peers->certificates, open());
        ASSERT_TRUE(proxy.start(0));
        const std::string nginx = "127.0.0.1:" + std::to_string(peers->nginx.port());
        const std::string tunnelTarget = "good.test:" + std::to_string(peers->nginxTls);
        const std::string stalled = scriptTarget();
        // The hosts' certificates are made before the clock runs.
        ASSERT_EQ(0u, connectOnly(tunnelTarget, proxy.port()).find("HTTP/1.0 200 "));
        ASSERT_EQ(0u, connectOnly(stalled, proxy.port()).find("HTTP/1.0 200 "));
        test::PortExchanges exchanges;
        exchanges.request = "GET http://" + nginx + "/small.bin HTTP/1.1\r\nHost: " + nginx + "\r\n\r\n";
        exchanges.expect = tailOf({"http://" + nginx + "/small.bin"}, 32);
        exchanges.largest = exchanges.request;
        exchanges.largestExpect = exchanges.expect;
        exchanges.session = "CONNECT " + stalled + " HTTP/1.1\r\nHost: " + stalled + "\r\n\r\n";
        exchanges.sessionExpect = "HTTP/1.0 200 Connection established\r\n\r\n";
        exchanges.sessionTls = true;
        exchanges.upstream = "GET /stall HTTP/1.1\r\nHost: " + stalled + "\r\n\r\n";
        exchanges.work =
            ownUsersWork(nginx, exchanges.expect, tunnelTarget,
                         tailOf({"--cacert", peers->data.path() + "/ui-ca.pem", "--resolve",
                                 tunnelTarget + ":127.0.0.1", "https://" + tunnelTarget + "/small.bin"},
                                32));
        test::HostileClients kit(users, loopbackSources(1), "127.0.0.1", proxy.port(), exchanges);
        ASSERT_TRUE(kit.ready());
        test::AttackRow row = kit.run({test::AttackShape::UpstreamWaits, 1, 32}, 20, 150);
        EXPECT_LE(row.closed, knownEnded);
        row.answered += row.closed;
        expectServed(proxy, row, false, boundUs);
        std::printf("%s",
                    kit.table("The proxy, " + who +
                              ": 32 tunnels each waiting on an upstream that never answers, the proxy's own "
                              "user's plain requests and tunnels beside them:")
                        .c_str());
        proxy.stop();
    }
    static std::vector<std::string> loopbackSources(int count) {
        std::vector<std::string> sources;
        for (int i = 0; i < count; ++i) sources.push_back("127.0.0." + std::to_string(2 + i));
        return sources;
    }
};

// Every attacker shape of another local user (nobody, from 50 loopback
// addresses at full scale): the proxy's own user gets each of its plain
// requests answered whole, at once, and the proxy's descriptors and memory
// come back once each shape lets go. Its answers, the attackers' unread
// ones included, are written by the proxy's output loop: no answer a client
// does not take holds a worker.
TEST_F(HTTPProxyHostileClientsTest, EveryAttackerShapeOfAnotherUserLeavesTheProxysOwnUserServed) {
    if (geteuid() != 0) GTEST_SKIP() << "running the attackers as another user (nobody) needs root";
    HTTPProxy proxy(peers->certificates, open());
    ASSERT_TRUE(proxy.start(0));
    const std::string nginx = "127.0.0.1:" + std::to_string(peers->nginx.port());
    const std::string tunnelTarget = "good.test:" + std::to_string(peers->nginxTls);
    // The host's certificate is made before the clock runs.
    ASSERT_EQ(0u, connectOnly(tunnelTarget, proxy.port()).find("HTTP/1.0 200 "));
    const std::string range = "0-8388607";
    test::PortExchanges exchanges;
    exchanges.request = "GET http://" + nginx + "/small.bin HTTP/1.1\r\nHost: " + nginx + "\r\n\r\n";
    exchanges.expect = tailOf({"http://" + nginx + "/small.bin"}, 32);
    exchanges.message = exchanges.request;
    exchanges.messageExpect = exchanges.expect;
    // 8 MiB: more than a client's socket (the system grows a loopback
    // connection's send buffer to 4 MiB) and its answer queue hold.
    exchanges.largest = "GET http://" + nginx + "/media.bin HTTP/1.1\r\nHost: " + nginx +
                        "\r\nRange: bytes=" + range + "\r\n\r\n";
    exchanges.largestExpect = tailOf({"-r", range, "http://" + nginx + "/media.bin"}, 32);
    exchanges.session = "CONNECT " + tunnelTarget + " HTTP/1.1\r\nHost: " + tunnelTarget + "\r\n\r\n";
    exchanges.sessionExpect = "HTTP/1.0 200 Connection established\r\n\r\n";
    // Within the head time, so that no time-out ends the tunnel.
    exchanges.keepalive = "GET /small.bin HTTP/1.1\r\nHost: " + tunnelTarget + "\r\n\r\n";
    exchanges.keepaliveMs = 2500;
    exchanges.sessionTls = true;
    const bool full = test::HostileClients::fullScale();
    test::HostileClients kit(65534, loopbackSources(full ? 50 : 8), "127.0.0.1", proxy.port(), exchanges);
    ASSERT_TRUE(kit.ready());
    for (const test::AttackLoad& load : kit.loads(full))
        expectServed(proxy, kit.run(load, full ? 100 : 20, full ? 200 : 150), full);
    std::printf("%s",
                kit.table(std::string("The proxy ") + (full ? "at full scale" : "at CI scale") +
                          ", another user's attackers, the proxy's own user's plain request beside each "
                          "shape:")
                    .c_str());
    proxy.stop();
}

// Five other local users at once, each with 32 tunnels waiting on a stalled
// upstream: every tunnel of theirs is held, yet the proxy's own user is
// served.
TEST_F(HTTPProxyHostileClientsTest, StalledUpstreamsOfSeveralUsersLeaveTheProxysOwnUserServed) {
    if (geteuid() != 0) GTEST_SKIP() << "running the attackers as other users needs root";
    stalledUpstreamsLeaveTheOwnUserServed({65534, 65533, 65532, 65531, 65530}, "five other users");
}

// The proxy's own user's own 32 tunnels waiting on a stalled upstream (a
// page whose requests one host never answers): its next CONNECTs are
// granted (its count is the total), and its requests to another host end
// within the upstream's first-byte time. They wait for a worker in the
// order they came, but a worker is the user's only while it sets a request
// up, not while its answer waits on the upstream, so that they do not wait
// behind their own stalled ones for as long as those wait. A known limit,
// counted: the https transfers a user may run at once (three of six) are
// its stalled ones', each until the first-byte time (3 s here), and a
// request to another host that waits that long for one ends with 504.
TEST_F(HTTPProxyHostileClientsTest, StalledUpstreamsOfTheProxysOwnUserLeaveItsOtherHostsServedInTime) {
    if (geteuid() != 0) GTEST_SKIP() << "the proxy's own user is the administrator here";
    stalledUpstreamsLeaveTheOwnUserServed(
        {0}, "the proxy's own user",
        static_cast<int64_t>(ProxyPeers::settings().firstByteTimeoutMs) * 1000 +
            test::HostileClients::kBoundUs,
        2);
}

// Two other local users' CONNECTs to a host that never answers its
// connect (a listener whose backlog is full: the system drops each further
// SYN) wait on the tunnels' loop, each until its connect time, and hold
// neither a worker nor every place of the connects' thread: the proxy's own
// user's CONNECTs beside them are answered at once, and theirs end with 504
// in time.
TEST_F(HTTPProxyHostileClientsTest, ConnectsOfOtherUsersToAHostThatNeverAnswersHoldNoWorker) {
    if (geteuid() != 0) GTEST_SKIP() << "running the crowds as other users needs root";
    HTTPProxy::Settings settings = ProxyPeers::settings();
    settings.connectTimeoutMs = 5000;
    HTTPProxy proxy(peers->certificates, settings);
    ASSERT_TRUE(proxy.start(0));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(listener, 0));
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    // Connects until one is left waiting: the backlog is full then.
    std::vector<int> fillers;
    for (bool waiting = false; !waiting && fillers.size() < 8;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd connected{fd, POLLOUT, 0};
        waiting = ::poll(&connected, 1, 300) == 0;
        fillers.push_back(fd);
    }
    ASSERT_LT(fillers.size(), 8u) << "the listener's backlog never filled";
    const std::string blackhole = "blackhole.test:" + std::to_string(ntohs(address.sin_port));
    const std::string target = "good.test:" + std::to_string(peers->nginxTls);
    ASSERT_EQ(0u, connectOnly(target, proxy.port()).find("HTTP/1.0 200 "));
    const int count = 2 * static_cast<int>(settings.workers);
    // Each user's connects under way fill half the connects' thread.
    const uid_t users[] = {65534, 65533};
    std::vector<std::unique_ptr<test::PeerProcess>> crowds;
    for (const uid_t user : users) {
        crowds.push_back(std::make_unique<test::PeerProcess>());
        ASSERT_TRUE(crowds.back()->launchPythonAsUser(
            user, test::sourcePath("src/application/tests/tunnel_crowd.py"),
            {"stalled", std::to_string(proxy.port()), blackhole, std::to_string(count)}));
        ASSERT_EQ("sent " + std::to_string(count), crowds.back()->readLine(60000));
    }
    const auto begun = std::chrono::steady_clock::now();
    expectOwnUserServed(
        target, "2 x " + std::to_string(count) + " CONNECTs of other users to a host that never answers",
        proxy.port());
    EXPECT_LT(test::msSince(begun), static_cast<int64_t>(settings.connectTimeoutMs))
        << "served while the others still wait";
    for (const auto& crowd : crowds) {
        std::string counts;
        EXPECT_TRUE(test::waitFor(
            [&] {
                return (counts = crowd->command("count")) ==
                       "granted 0 refused " + std::to_string(count) + " closed 0";
            },
            20000))
            << counts;
        EXPECT_EQ(0, crowd->finish(20000));
    }
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
    proxy.stop();
}

}  // namespace
}  // namespace http
}  // namespace application
}  // namespace quorvex
