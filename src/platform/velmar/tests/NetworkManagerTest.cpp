// The network manager against real peers: the scripted HTTP(S) peer for
// headers, redirects, cookies and content decoding; nginx serving a leaf of
// the revocation peer's PKI for the application's revocation checks; local
// answers and the pure tables (URLs, headers, error codes) beside them.
#include "NetworkManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "AppCertStatus.h"
#include "CacheControl.h"
#include "CertCache.h"
#include "CookieManager.h"
#include "DebugFlags.h"
#include "HttpServiceThread.h"
#include "NetworkTestHost.h"
#include "NetworkTestRequest.h"
#include "NmHttpServiceRequest.h"
#include "PeerProcess.h"
#include "RevocationOutcome.h"
#include "RevocationPki.h"
#include "TestCertificates.h"
#include "TestPaths.h"
#include "Time.h"
#include "WaitFor.h"
#include "ZLib.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using test::RecordingRequest;

class NetworkManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::setWallClock();
        NetworkHost::set(host);
        manager = std::make_shared<NetworkManager>();
        NetworkManager::setInstance(manager);
    }
    void TearDown() override {
        manager->shutdown();
        host->stopLoop();
        NetworkManager::setInstance(nullptr);
        NetworkHost::set(nullptr);
        DebugFlags::testNetworkSecure = false;
    }

    void startPeer(bool tls = false) {
        std::vector<std::string> args;
        if (tls) {
            leaf = ca.issueLoopback("peer");
            args = {"--cert", leaf.certificatePath, "--key", leaf.keyPath};
        }
        ASSERT_TRUE(peer.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py"), args));
        base = "http://127.0.0.1:" + std::to_string(peer.port());
        if (tls) {
            tlsBase = "https://127.0.0.1:" + peer.readValue("tls");
            const std::string pem = ca.certificate().certificatePem;
            manager->setTrustStore(base::DataBuffer(pem));
        }
    }
    // The requests the peer saw, oldest first.
    base::Variant peerLog() {
        std::istringstream in(peer.command("{\"op\": \"log\"}"));
        return base::Variant::fromJSON(in)["log"];
    }
    void clearPeerLog() { peer.command("{\"op\": \"clear\"}"); }

    std::shared_ptr<RecordingRequest> fetch(const std::string& url, uint32_t flags = 0, int32_t operation = 0,
                                            const net::HttpHeaderMap& headers = {},
                                            const std::string& body = std::string()) {
        auto request = std::make_shared<RecordingRequest>(url, flags, operation);
        request->headers = headers;
        if (!body.empty()) request->body = base::DataBuffer(body);
        host->runOnUi([&] { manager->fetch(request); });
        return request;
    }
    // Fetches and waits for the completion.
    RecordingRequest::Completion load(const std::string& url, uint32_t flags = 0, int32_t operation = 0,
                                      const net::HttpHeaderMap& headers = {}, const std::string& body = "",
                                      int timeoutMs = 15000) {
        auto request = fetch(url, flags, operation, headers, body);
        EXPECT_TRUE(request->waitFinished(1, timeoutMs)) << url;
        return request->last();
    }

    std::shared_ptr<test::NetworkTestHost> host = std::make_shared<test::NetworkTestHost>();
    std::shared_ptr<NetworkManager> manager;
    quorvex::test::PeerProcess peer;
    quorvex::test::TestCa ca;
    quorvex::test::TestCertificate leaf;
    std::string base;
    std::string tlsBase;
};

TEST_F(NetworkManagerTest, DataUrlsAndLocalAnswers) {
    host->localBackend = "local.test:9080";
    host->localAnswers["http://local.test:9080/app.js"] = "var x;";
    const struct {
        const char* url;
        int status;
        int errorCode;
        const char* type;
        std::string body;
    } cases[] = {
        {"data:,Hello%20World", 200, 1, "text/plain; charset=US-ASCII", "Hello World"},
        {"data:image/png;base64,iVBORw0KGgo=", 200, 1, "image/png", std::string("\x89PNG\r\n\x1a\n", 8)},
        {"data:;charset=utf-8,x", 200, 1, "text/plain; charset=utf-8", "x"},
        {"data:text/html;charset=a;charset=b,%3Cp%3E", 200, 1, "text/html; charset=b", "<p>"},
        {"data:text/plain;foo=bar;base64,SGk=", 200, 1, "text/plain", "Hi"},
        {"data:text/plain,", 200, 1, "text/plain", ""},
        {"data:text/plain", 404, 4, "", ""},
        {"file:///etc/passwd", 404, 3, "", ""},
        {"file:relative.js", 404, 3, "", ""},
        {"http://local.test:9080/app.js", 200, 1, "application/javascript", "var x;"},
        {"http://local.test:9080/missing", 404, 3, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const RecordingRequest::Completion answer = load(c.url);
        EXPECT_EQ(c.status, answer.status);
        EXPECT_EQ(c.errorCode, answer.errorCode);
        EXPECT_EQ(c.type, headerValue("Content-Type", answer.headers));
        EXPECT_EQ(c.body, answer.body);
    }
    EXPECT_EQ(0u, manager->activeCount());
}

TEST_F(NetworkManagerTest, LocalBackendRewritesAreAnsweredByTheNetwork) {
    startPeer();
    host->localBackend = "local.test:9080";
    host->localAnswers["http://local.test:9080/moved"] = "redirect:" + base + "/headers?X-From=peer";
    const RecordingRequest::Completion answer = load("http://local.test:9080/moved");
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ("peer", headerValue("X-From", answer.headers));
    ASSERT_EQ(1u, peerLog().size());
}

TEST_F(NetworkManagerTest, ResolvesReferencesAndReadsHeaders) {
    const struct {
        const char* base;
        const char* reference;
        const char* expected;
    } urls[] = {
        {"http://h/a/c?q", "/b", "http://h/b"},
        {"http://h/a/c?q", "d", "http://h/a/d"},
        {"http://h/a/c?q", "//x/y", "http://x/y"},
        {"http://h/a/", "b", "http://h/a/b"},
        {"http://h", "b", "http://h/b"},
        {"http://h/a", "https://o/p", "https://o/p"},
        {"http://h/a/c", "../d", "http://h/a/../d"},
    };
    for (const auto& u : urls)
        EXPECT_EQ(u.expected, resolveUrl(u.base, u.reference)) << u.base << " " << u.reference;

    const net::HttpHeaderList headers = {{"Location", "/first"},  {"content-type", "text/plain"},
                                         {"Location", "/second"}, {"Location", ""},
                                         {"Cookie", "a=1"},       {"Cookie", "b=2"},
                                         {"Content-Length", "5"}};
    EXPECT_EQ("/second", headerValue("location", headers));
    EXPECT_EQ("text/plain", headerValue("Content-Type", headers));
    EXPECT_EQ("a=1; b=2", headerValue("Cookie", headers));
    EXPECT_EQ("", headerValue("ETag", headers));
}

TEST_F(NetworkManagerTest, PreparesCookieRefererAndTestCacheHeaders) {
    host->setLocation("https://ui.test/app/index.html?session=1");
    ASSERT_TRUE(manager->cookieManager()->parseSetCookie("https://api.test/", "c=1"));
    NetworkManager::serviceApiOrigin = "https://api.test/";
    NetworkManager::serviceCookieDomain = ".svc.test";
    DebugFlags::testDiskCache = true;
    const struct {
        const char* url;
        const char* cookie;  // "" : none
        const char* referer;
        const char* control;  // "" : none
    } cases[] = {
        {"https://api.test/x", "c=1", "https://ui.test/", ""},
        {"https://ui.test/app/other.js", "", "https://ui.test/app/index.html?session=1", ""},
        {"http://cdn.svc.test/a.png", "", "https://ui.test/",
         "key=http%3A%2F%2Fcdn.svc.test%2Fa.png,max-age=86400,priority=1"},
        {"http://cdn.svc.test/js/plus.js", "", "https://ui.test/",
         "key=http%3A%2F%2Fcdn.svc.test%2Fjs%2Fplus.js,max-age=31536000,priority=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Stale values from an earlier hop are replaced or removed.
        net::HttpHeaderMap headers = {{"cookie", "stale=1"}, {"referer", "http://old/"}};
        manager->prepareHeaders(c.url, headers);
        EXPECT_EQ(c.cookie, headers.count("Cookie") ? headers["Cookie"] : "");
        EXPECT_EQ(c.referer, headers["Referer"]);
        EXPECT_EQ(DebugFlags::testSwitchesAllowed() ? c.control : "",
                  headers.count(kCacheControlHeader) ? headers[kCacheControlHeader] : "");
    }
    DebugFlags::testDiskCache = false;
    NetworkManager::serviceApiOrigin.clear();
    NetworkManager::serviceCookieDomain.clear();
}

TEST_F(NetworkManagerTest, ServiceResultsMapToErrorCodes) {
    const struct {
        int32_t first;
        int32_t last;
        int32_t code;
    } ranges[] = {
        {0, 0, 1},      {-86, -86, 8},  {-85, -85, 7}, {-82, -82, 7},  {-62, -62, 7}, {-57, -57, 7},
        {-53, -53, 7},  {-84, -84, 6},  {-81, -81, 6}, {-79, -79, 6},  {-69, -63, 6}, {-61, -58, 6},
        {-56, -55, 6},  {-83, -83, 5},  {-78, -70, 5}, {-54, -54, 5},  {-52, -52, 5}, {-80, -80, 4},
        {-20, -20, 15}, {-51, -21, 16}, {-19, -1, 16}, {-87, -87, 16}, {1, 1, 16},    {-1000, -1000, 16},
    };
    for (const auto& r : ranges) {
        for (int32_t result = r.first; result <= r.last; ++result) {
            EXPECT_EQ(r.code, NmHttpServiceRequest::errorCodeFromResult(result)) << result;
        }
    }
    EXPECT_STREQ("SslHandshakeError", networkRequestErrorName(8));
    EXPECT_STREQ("", networkRequestErrorName(14));
    EXPECT_STREQ("NetworkError", networkRequestErrorName(16));
}

TEST_F(NetworkManagerTest, SendsTheManagersFixedHeadersAndMethods) {
    startPeer();
    manager->setUserAgent("TestAgent/1");
    manager->setAcceptLanguage("de-DE");
    const net::HttpHeaderMap given = {{"user-agent", "mine"},
                                      {"Accept-Language", "fr"},
                                      {"Connection", "close"},
                                      {"Accept-Encoding", "br, deflate"},
                                      {"X-Own", "kept"}};
    EXPECT_EQ(200, load(base + "/get", 0, NetworkRequest::Get, given).status);
    EXPECT_EQ(200, load(base + "/post-empty", 0, NetworkRequest::Post).status);
    EXPECT_EQ(200, load(base + "/get-with-body", 0, NetworkRequest::Get, {}, "payload").status);
    EXPECT_EQ(200, load(base + "/head", 0, NetworkRequest::Head).status);
    const base::Variant log = peerLog();
    ASSERT_EQ(4u, log.size());
    const base::Variant& first = log[size_t(0)]["headers"];
    EXPECT_EQ("TestAgent/1", first["User-Agent"].string());
    EXPECT_EQ("de-DE", first["Accept-Language"].string());
    EXPECT_EQ("Keep-Alive", first["Connection"].string());
    // Only the encoding we decode is offered.
    EXPECT_EQ("gzip", first["Accept-Encoding"].string());
    EXPECT_EQ("kept", first["X-Own"].string());
    EXPECT_EQ("GET", log[size_t(0)]["method"].string());
    EXPECT_EQ("POST", log[size_t(1)]["method"].string());
    EXPECT_EQ("POST", log[size_t(2)]["method"].string());
    EXPECT_EQ("payload", log[size_t(2)]["body"].string());
    EXPECT_EQ("HEAD", log[size_t(3)]["method"].string());
    // Keep-alive: one connection carried them all.
    EXPECT_EQ(log[size_t(0)]["connection"], log[size_t(3)]["connection"]);
}

TEST_F(NetworkManagerTest, FollowsAtMostNineRedirects) {
    startPeer();
    const struct {
        std::string path;
        int status;
        const char* body;
        size_t requests;
    } cases[] = {
        {"/hops/9", 200, "arrived", 10},
        {"/hops/10", 302, "", 10},  // the tenth redirect completes as it is
        {"/status/302", 302, "", 1},
        {"/status/304", 304, "", 1},
        {"/redirect?location=/hops/0&second=/status/201", 201, "", 2},  // the last Location wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        clearPeerLog();
        auto request = fetch(base + c.path);
        ASSERT_TRUE(request->waitFinished());
        EXPECT_EQ(c.status, request->last().status);
        EXPECT_EQ(c.body, request->last().body);
        EXPECT_EQ(1u, request->completions().size());
        EXPECT_EQ(0, request->redirectCount);
        EXPECT_EQ(c.requests, peerLog().size());
    }
}

TEST_F(NetworkManagerTest, RedirectsToOtherOriginsDropCredentials) {
    startPeer();
    // A second peer: another port is another origin.
    quorvex::test::PeerProcess second;
    ASSERT_TRUE(second.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py")));
    const std::string other = "http://127.0.0.1:" + std::to_string(second.port());
    host->setLocation(base + "/ui/index.html?token=secret");
    // Cookies do not tell ports apart: this one is limited by its path, so
    // that a Cookie header carried over from the first hop would show.
    ASSERT_TRUE(manager->cookieManager()->parseSetCookie(base + "/", "sid=1; Path=/redirect"));
    const net::HttpHeaderMap credentials = {{"Authorization", "Bearer abc"}};

    load(base + "/redirect?location=/headers", 0, 0, credentials);
    load(base + "/redirect?location=" + other + "/status/200", 0, 0, credentials);
    base::Variant log = peerLog();
    ASSERT_EQ(3u, log.size());
    std::istringstream in(second.command("{\"op\": \"log\"}"));
    log[size_t(3)] = base::Variant::fromJSON(in)["log"][size_t(0)];
    const auto headers = [&](size_t i) { return log[i]["headers"]; };
    // Same origin: credentials and the full page address go along; the
    // cookies are those of the new URL.
    EXPECT_EQ("Bearer abc", headers(1)["Authorization"].string());
    EXPECT_EQ("sid=1", headers(0)["Cookie"].string());
    EXPECT_TRUE(headers(1)["Cookie"].isNull());
    EXPECT_EQ(base + "/ui/index.html?token=secret", headers(1)["Referer"].string());
    // Another origin: none of them, and the page's origin only.
    EXPECT_TRUE(headers(3)["Authorization"].isNull());
    EXPECT_TRUE(headers(3)["Cookie"].isNull());
    EXPECT_EQ(base + "/", headers(3)["Referer"].string());
    EXPECT_EQ("Bearer abc", headers(2)["Authorization"].string());
    EXPECT_EQ("sid=1", headers(2)["Cookie"].string());
}

TEST_F(NetworkManagerTest, HttpsNeverRedirectsToHttp) {
    startPeer(true);
    const RecordingRequest::Completion answer = load(tlsBase + "/redirect?location=" + base + "/plain");
    EXPECT_EQ(302, answer.status);
    const base::Variant log = peerLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("https", log[size_t(0)]["scheme"].string());
    // https to https is followed.
    EXPECT_EQ(200, load(tlsBase + "/redirect?location=/headers").status);
}

TEST_F(NetworkManagerTest, SetCookieHeadersApplyBeforeCompletionAndAreAnnouncedOnce) {
    startPeer();
    const int before = host->cookieAnnouncements.load();
    auto request = fetch(base + "/headers?Set-Cookie=a%3D1%3D%3D&Set-Cookie=b%3D2%3B%20Path%3D%2Fheaders");
    ASSERT_TRUE(request->waitFinished());
    EXPECT_EQ(before + 1, host->cookieAnnouncements.load());
    EXPECT_EQ("a=1==; b=2", manager->cookieManager()->serialize(base + "/headers", true));
    EXPECT_EQ("a=1==", manager->cookieManager()->serialize(base + "/headersx", true));
    // They go out with the next request.
    load(base + "/headers");
    EXPECT_EQ("a=1==; b=2", peerLog()[size_t(1)]["headers"]["Cookie"].string());
}

TEST_F(NetworkManagerTest, DecodesGzipOnlyAndBoundsIt) {
    startPeer(true);
    const int64_t bomb = int64_t(NmHttpServiceRequest::kMaxInflatedSize) + 1;
    const struct {
        std::string path;
        bool tls;
        int status;
        int errorCode;
        std::string body;  // "*" : the raw gzip bytes (not inflated)
        bool headers;
    } cases[] = {
        {"/encoded?coding=gzip&text=hello&encoding=GZip", false, 200, 1, "hello", true},
        {"/encoded?coding=gzip&text=hello&first=identity", false, 200, 1, "*", true},
        {"/encoded?coding=gzip&text=", false, 200, 1, "", true},
        {"/encoded?coding=broken&encoding=gzip&text=hello", false, 400, 15, "", false},
        {"/encoded?coding=gzip&zeros=" + std::to_string(bomb), false, 400, 15, "", false},
        {"/encoded?coding=gzip&zeros=1000", false, 200, 1, std::string(1000, '\0'), true},
        // A server's unasked deflate is passed on as it came.
        {"/encoded?coding=deflate&text=hello", false, 200, 1, "zlib:hello", true},
        // Over https nothing is offered and nothing decoded: an unasked
        // gzip body, a bomb too, arrives as received.
        {"/encoded?coding=gzip&text=hello", true, 200, 1, "*", true},
        {"/encoded?coding=gzip&zeros=" + std::to_string(bomb), true, 200, 1, "*", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.tls ? " (https)" : ""));
        // 64 MiB of zeros take their time under the thread sanitizer.
        const RecordingRequest::Completion answer =
            load((c.tls ? tlsBase : base) + c.path, 0, 0, {}, "", 120000);
        EXPECT_EQ(c.status, answer.status);
        EXPECT_EQ(c.errorCode, answer.errorCode);
        EXPECT_EQ(c.headers, !answer.headers.empty());
        if (c.body == "zlib:hello") {
            std::string inflated;
            EXPECT_TRUE(base::ZLib::uncompress(inflated, answer.body).ok());
            EXPECT_EQ("hello", inflated);
        } else if (c.body == "*") {
            EXPECT_EQ(std::string("\x1f\x8b", 2), answer.body.substr(0, 2));
        } else {
            EXPECT_EQ(c.body, answer.body);
        }
    }
}

TEST_F(NetworkManagerTest, InsecureRequestPolicy) {
    startPeer();
    const std::string url = base + "/headers";
    EXPECT_EQ(403, load(url, NetworkRequest::Secure).status);
    EXPECT_EQ(2, load(url, NetworkRequest::Secure).errorCode);
    EXPECT_EQ(0u, peerLog().size());
    host->urlFilter = false;
    EXPECT_EQ(200, load(url, NetworkRequest::Secure).status);
    host->urlFilter = true;
    DebugFlags::testNetworkSecure = true;
    EXPECT_EQ(DebugFlags::testSwitchesAllowed() ? 200 : 403, load(url, NetworkRequest::Secure).status);
    // Without the secure flag plain http is the caller's choice.
    DebugFlags::testNetworkSecure = false;
    EXPECT_EQ(200, load(url).status);
}

TEST_F(NetworkManagerTest, RequestsOwnersDroppedNeverComplete) {
    startPeer();
    std::weak_ptr<RecordingRequest> watched;
    {
        auto request = fetch(base + "/slow?ms=400");
        watched = request;
        host->runOnUi([&] { manager->abortAll(); });
    }
    // Nobody holds the request: it is gone, and so is its transfer.
    EXPECT_TRUE(watched.expired());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(0u, manager->activeCount());

    // A request the manager was told to abort is not answered either.
    auto aborted = fetch(base + "/slow?ms=300");
    host->runOnUi([&] { manager->abort(aborted); });
    EXPECT_FALSE(aborted->waitFinished(1, 800));
}

// Answers that state the largest body and stall, on six servers at three
// connections each, beside the UI's fetch of a page from another server. A
// body holds what arrived: a byte each leaves a small page its room; when
// they sent so much that the budget is full, one of them gives way (fails),
// never the newcomer: the bodies that receive nothing give way before one
// that is arriving, however much or little they hold.
TEST_F(NetworkManagerTest, StalledLargeAnswersLeaveOtherFetchesTheirRoom) {
    startPeer();
    const int64_t largest = net::HttpServiceThread::MAX_RESPONSE_BODY;
    const struct {
        int stalled;
        int64_t sent;  // by each stalled answer
        bool oneGivesWay;
        size_t page;
    } cases[] = {{8, 1, false, 1000},
                 {16, 1, false, 1000},
                 {8, int64_t(20) << 20, true, 1000},
                 // Six hold 16 MiB each, more than the page's 40 MiB leave.
                 {6, 12000000, true, size_t(40) << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stalled) + " stalled, " + std::to_string(c.sent) + " bytes each, page of " +
                     std::to_string(c.page));
        std::vector<std::unique_ptr<quorvex::test::PeerProcess>> servers;
        for (int i = 0; i < 6; ++i) {
            servers.push_back(std::make_unique<quorvex::test::PeerProcess>());
            ASSERT_TRUE(
                servers.back()->startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py")));
        }
        std::vector<std::shared_ptr<RecordingRequest>> stalled;
        for (int i = 0; i < c.stalled; ++i) {
            const auto& server = servers[i % servers.size()];
            stalled.push_back(fetch("http://127.0.0.1:" + std::to_string(server->port()) +
                                    "/stall-body?size=" + std::to_string(largest) +
                                    "&sent=" + std::to_string(c.sent) + "&n=" + std::to_string(i)));
        }
        const auto ended = [&stalled] {
            size_t count = 0;
            for (const auto& r : stalled) count += r->completions().size();
            return count;
        };
        // Each has sent what it sends, or ended for want of room.
        ASSERT_TRUE(quorvex::test::waitFor(
            [&] {
                int64_t begun = 0;
                for (const auto& server : servers) {
                    std::istringstream in(server->command(R"({"op": "stalled"})"));
                    begun += base::Variant::fromJSON(in)["stalled"].integer();
                }
                return begun + static_cast<int64_t>(ended()) >= c.stalled;
            },
            20000));
        // A large page comes when the stalled answers have received nothing
        // for the time after which a body counts as stalled.
        if (c.page > 1000) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const RecordingRequest::Completion page =
            load(base + "/pattern?size=" + std::to_string(c.page), 0, 0, {}, "", 30000);
        EXPECT_EQ(200, page.status) << "network error " << page.networkError;
        EXPECT_EQ(c.page, page.body.size());
        if (c.oneGivesWay) {
            EXPECT_GE(ended(), 1u);
        } else {
            EXPECT_EQ(0u, ended());
        }
        host->runOnUi([&] { manager->abortAll(); });
    }
}

// A server that ends each kept connection after an answer without saying
// so: every UI fetch still arrives, what it left unread going to fresh
// connections however often that happens. A POST, never sent twice, goes
// on a connection that the server has not closed already.
TEST_F(NetworkManagerTest, SilentClosesAfterAnswersFailNoFetch) {
    for (int32_t operation : {NetworkRequest::Get, NetworkRequest::Post}) {
        for (const char* every : {"1", "2"}) {
            SCOPED_TRACE(std::string(operation == NetworkRequest::Post ? "POST" : "GET") +
                         ", closes after every " + every);
            quorvex::test::PeerProcess server;
            ASSERT_TRUE(server.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py"),
                                           {"--silent-close", every}));
            std::vector<std::shared_ptr<RecordingRequest>> fetches;
            for (int i = 0; i < 18; ++i) {
                fetches.push_back(fetch("http://127.0.0.1:" + std::to_string(server.port()) +
                                            "/pattern?size=1000&n=" + std::to_string(i),
                                        0, operation, {}, operation == NetworkRequest::Post ? "b" : ""));
            }
            for (const auto& r : fetches) {
                ASSERT_TRUE(r->waitFinished());
                EXPECT_EQ(200, r->last().status) << r->url << ": network error " << r->last().networkError;
                EXPECT_EQ(1000u, r->last().body.size());
            }
        }
    }
}

TEST_F(NetworkManagerTest, SynchronousRequestsWaitAndAfterShutdownNothingIsSent) {
    startPeer();
    auto request = std::make_shared<RecordingRequest>(base + "/hops/2", NetworkRequest::Synchronous);
    host->runOnUi([&] {
        manager->fetch(request);
        // The chain's transfers are done when fetch returns.
        EXPECT_TRUE(request->transferCompleted.load());
    });
    ASSERT_TRUE(request->waitFinished());
    EXPECT_EQ(200, request->last().status);

    manager->shutdown();
    auto late = fetch(base + "/headers");
    EXPECT_FALSE(late->waitFinished(1, 300));  // fetch refuses after shutdown
    // A request handed to start without a service thread fails at once.
    host->runOnUi([&] { manager->start(late); });
    ASSERT_TRUE(late->waitFinished());
    EXPECT_EQ(400, late->last().status);
    EXPECT_EQ(14, late->last().errorCode);
    EXPECT_EQ(3u, peerLog().size());
}

// HTTPS requests of the UI under the application's revocation checks: nginx
// serves a leaf of the revocation peer's PKI, whose CRL and OCSP addresses
// name the peer's responder.
class NetworkManagerRevocationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::setWallClock();
        s_pki = new quorvex::test::RevocationPki();
        ASSERT_TRUE(s_pki->start());
        s_nginx = new quorvex::test::PeerProcess();
        ASSERT_TRUE(s_nginx->startPython(
            quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
            {"--size", "4096", "--tls",
             "127.0.0.1:" + s_pki->file("spare-chain.pem") + ":" + s_pki->file("spare.key")}));
        const std::string tlsPort = s_nginx->readValue("tls");
        ASSERT_FALSE(tlsPort.empty());
        s_url = "https://127.0.0.1:" + tlsPort + "/small.bin";
    }
    static void TearDownTestSuite() {
        delete s_nginx;
        s_nginx = nullptr;
        delete s_pki;
        s_pki = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_pki && s_nginx);
        test::setWallClock();
        NetworkHost::set(host);
    }
    void TearDown() override {
        stopManager();
        appCertStatusShutdown();
        s_pki->command("crl normal");
        s_pki->command("ocsp normal");
        host->stopLoop();
        NetworkHost::set(nullptr);
    }
    // A manager of its own: no connection of an earlier case is reused, so
    // every case has its handshake.
    void startManager() {
        manager = std::make_shared<NetworkManager>();
        NetworkManager::setInstance(manager);
        manager->setTrustStore(base::DataBuffer(s_pki->read("root.pem")));
    }
    void stopManager() {
        if (!manager) return;
        manager->shutdown();
        NetworkManager::setInstance(nullptr);
        manager.reset();
    }

    static quorvex::test::RevocationPki* s_pki;
    static quorvex::test::PeerProcess* s_nginx;
    static std::string s_url;
    std::shared_ptr<test::NetworkTestHost> host = std::make_shared<test::NetworkTestHost>();
    std::shared_ptr<NetworkManager> manager;
};

quorvex::test::RevocationPki* NetworkManagerRevocationTest::s_pki = nullptr;
quorvex::test::PeerProcess* NetworkManagerRevocationTest::s_nginx = nullptr;
std::string NetworkManagerRevocationTest::s_url;

// A responder that takes connections and never answers (its handler holds
// them, or the whole process is stopped) fails its checks softly as fast as
// one that is down, well within the request's own time: the page, script or
// data still arrives, and the error cache notes the failed checks.
TEST_F(NetworkManagerRevocationTest, StalledResponderFailsSoftlyAsFastAsADownOne) {
    const auto fetchOnce = [&](const char* mode, bool stopProcess, std::chrono::milliseconds& took) {
        SCOPED_TRACE(stopProcess ? "stopped (SIGSTOP)" : mode);
        appCertStatusShutdown();  // a fresh pair of caches remembers nothing
        ASSERT_EQ("ok", s_pki->command(std::string("crl ") + mode));
        ASSERT_EQ("ok", s_pki->command(std::string("ocsp ") + mode));
        startManager();
        auto request = std::make_shared<RecordingRequest>(s_url);
        {
            std::unique_ptr<quorvex::test::RevocationPki::Stopped> stopped;
            if (stopProcess) stopped = std::make_unique<quorvex::test::RevocationPki::Stopped>(*s_pki);
            const auto started = std::chrono::steady_clock::now();
            host->runOnUi([&] { manager->fetch(request); });
            // Catches a hang only: the transfer's own 30 s decide the outcome.
            ASSERT_TRUE(request->waitFinished(1, 300000));
            took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         started);
        }
        const RecordingRequest::Completion answer = request->last();
        EXPECT_EQ(200, answer.status) << "after " << took.count() << " ms, network error " << answer.networkError;
        EXPECT_EQ(HttpError, answer.errorCode);
        EXPECT_EQ(1024u, answer.body.size());
        stopManager();
    };
    std::map<std::string, std::chrono::milliseconds> took;
    for (const quorvex::test::ResponderCase& c : quorvex::test::kResponderCases) {
        const std::pair<int, int> before = s_pki->counts();
        fetchOnce(c.mode, false, took[c.mode]);
        quorvex::test::expectRevocationOutcome(*s_pki, before, c.checked);
    }
    fetchOnce("normal", true, took["stopped"]);
    const auto errors = appCertStatusErrorCache();
    ASSERT_TRUE(errors);
    EXPECT_EQ(2u, errors->size());
    for (const char* silent : {"stall", "stopped"}) {
        EXPECT_LE(took[silent], took["down"] + std::chrono::milliseconds(1000))
            << silent << ": " << took[silent].count() << " ms, down: " << took["down"].count() << " ms";
    }
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
