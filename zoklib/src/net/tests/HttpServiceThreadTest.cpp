// The HTTP service thread against real peers: nginx (plain and TLS) for
// pipelining and connection reuse, the scripted peer for methods, slow and
// broken answers, the hostile peer for malformed and oversized ones.
#include "HttpServiceThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "AseErrorCode.h"
#include "CurlTestPeers.h"
#include "HeapUse.h"
#include "HttpTestSupport.h"
#include "TestPaths.h"
#include "WaitFor.h"

namespace quorvex {
namespace net {
namespace {

using test::CurlTestPeers;

// Records the thread's calls; complete may come once only.
class RecordingRequest : public HttpServiceRequest {
public:
    using HttpServiceRequest::HttpServiceRequest;

    void setResponseHeaders(const HttpHeaderList& headers) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_headers = headers;
        m_calls += "headers ";
    }
    void setResponseBody(const base::DataBuffer& body) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_body = body.toString();
        m_calls += "body ";
    }
    void complete(int32_t result, int32_t status, const RequestTiming& timing) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = result;
        m_status = status;
        m_timing = timing;
        m_calls += "complete";
        ++m_completions;
        m_done.notify_all();
    }

    // False when it did not complete in time.
    bool waitDone(int ms = 20000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_completions > 0; });
    }
    int result() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_result;
    }
    int status() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }
    std::string body() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_body;
    }
    std::string calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    RequestTiming timing() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timing;
    }
    int completions() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_completions;
    }
    std::string header(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& field : m_headers) {
            if (field.first == name) return field.second;
        }
        return std::string();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    HttpHeaderList m_headers;
    std::string m_body;
    std::string m_calls;
    int m_result = 1;
    int m_status = -1;
    RequestTiming m_timing;
    int m_completions = 0;
};

typedef std::shared_ptr<RecordingRequest> Request;

Request request(const std::string& url, int method = HttpServiceRequest::GET, const std::string& body = "") {
    return std::make_shared<RecordingRequest>(method, AseUrl(url), HttpHeaderMap{{"X-Test", "yes"}},
                                              body.empty() ? base::DataBuffer() : base::DataBuffer(body));
}

// Trusts what OpenSSL trusts.
int chainVerdict(int preverify, X509_STORE_CTX*, void*) {
    return preverify;
}

class HttpServiceThreadTest : public ::testing::Test {
protected:
    uint32_t addSecure(const Request& r, const MicroTime& timeout = MicroTime::ZERO,
                       HttpServiceThread::VerifyFunction verify = chainVerdict, bool verifyFlag = true) {
        return thread.addSecureRequest(r, timeout, trusted, verify, verifyFlag);
    }

    void TearDown() override { IpConnectivityManager::setInstance(nullptr); }

    CurlTestPeers peers;
    HttpServiceThread::Certificates trusted =
        std::make_shared<std::vector<X509*>>(peers.lib.getData()->caCertificates);
    // Installed by a test that changes the time-outs; outlives the thread.
    IpConnectivityManager settings;
    HttpServiceThread thread{&THREAD_VELMAR_NETWORK};
};

TEST_F(HttpServiceThreadTest, StartsOnceAndStopsForGood) {
    thread.stop();  // never started: nothing to stop
    EXPECT_EQ(0u, thread.addRequest(request("no host"), MicroTime::ZERO));
    EXPECT_EQ(0u, thread.addRequest(request("http://[::1"), MicroTime::ZERO));
    // The add started the thread; a start changes nothing.
    EXPECT_EQ(0, thread.start());
    const uint32_t first = thread.addRequest(request(peers.scriptedUrl("/a")), MicroTime::ZERO);
    EXPECT_EQ(1u, first);
    EXPECT_EQ(0x80000001u, addSecure(request(peers.scriptedTlsUrl("/b"))));
    EXPECT_EQ(2u, thread.addRequest(request(peers.scriptedUrl("/c")), MicroTime::ZERO));
    // An id the thread no longer knows releases its waiter at the next pass.
    EXPECT_TRUE(thread.waitForRequest(12345, AseUrl(peers.scriptedUrl("/x")), base::Time(10000)));

    thread.stop();
    thread.stop();
    EXPECT_EQ(0, thread.start());
    EXPECT_EQ(0u, thread.addRequest(request(peers.scriptedUrl("/d")), MicroTime::ZERO));
    EXPECT_EQ(0u, addSecure(request(peers.scriptedTlsUrl("/e"))));
    EXPECT_FALSE(thread.waitForRequest(first, AseUrl(peers.scriptedUrl("/a")), base::Time(10)));
}

// The plain road is for http alone: an https URL there would go out in
// clear, so it is refused as a bad URL is, and so is any other scheme;
// nothing reaches the plain listener. The scheme's letter case does not
// matter.
TEST_F(HttpServiceThreadTest, PlainRequestsAreHttpOnly) {
    const std::string authority = "script.test:" + std::to_string(peers.scripted().port());
    peers.clearScripted();
    for (const std::string scheme : {"https", "HTTPS", "ftp", "file", "ws"})
        EXPECT_EQ(0u, thread.addRequest(request(scheme + "://" + authority + "/clear"), MicroTime::ZERO))
            << scheme;
    const Request upper = request("HTTP://" + authority + "/upper");
    ASSERT_NE(0u, thread.addRequest(upper, MicroTime::ZERO));
    ASSERT_TRUE(upper->waitDone());
    EXPECT_EQ(200, upper->status());
    const std::vector<base::Variant> log = peers.scriptedLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("/upper", log[0]["path"].string());
}

TEST_F(HttpServiceThreadTest, PlainRequestsUseAtMostThreeConnections) {
    std::vector<Request> requests;
    for (int i = 0; i < 24; ++i) {
        requests.push_back(request(peers.nginxPlainUrl("/small.bin")));
        ASSERT_NE(0u, thread.addRequest(requests.back(), MicroTime::ZERO));
    }
    for (const Request& r : requests) {
        ASSERT_TRUE(r->waitDone());
        EXPECT_EQ(0, r->result());
        EXPECT_EQ(200, r->status());
        EXPECT_EQ(1024u, r->body().size());
        EXPECT_EQ("1024", r->header("Content-Length"));
        EXPECT_EQ("headers body complete", r->calls());
    }
    const std::vector<std::string> log = peers.nginxLog(24);
    std::set<std::string> connections;
    for (const std::string& line : log) connections.insert(line.substr(0, line.find(' ')));
    EXPECT_LE(connections.size(), 3u);
    EXPECT_EQ(24u, log.size());
}

// Once the server has answered on a connection with HTTP/1.1 and kept it,
// GETs behind an unanswered one go out on it at once.
TEST_F(HttpServiceThreadTest, PlainRequestsArePipelinedOnKeptConnections) {
    thread.setNumberOfConnectionPerServer(1);
    const Request first = request(peers.scriptedUrl("/first"));
    ASSERT_NE(0u, thread.addRequest(first, MicroTime::ZERO));
    ASSERT_TRUE(first->waitDone());
    std::vector<Request> requests;
    for (const char* path : {"/hold", "/second", "/third"}) {
        requests.push_back(request(peers.scriptedUrl(path)));
        ASSERT_NE(0u, thread.addRequest(requests.back(), MicroTime::ZERO));
    }
    ASSERT_TRUE(quorvex::test::waitFor([&] { return peers.scriptedNumber("ahead") > 0; }))
        << "nothing arrived behind the held request";
    peers.scripted().command(R"({"op":"release"})");
    for (const Request& r : requests) {
        ASSERT_TRUE(r->waitDone());
        EXPECT_EQ(0, r->result());
    }
    EXPECT_EQ(4u, peers.scriptedLog().size());
    EXPECT_EQ(1, peers.scriptedNumber("connections"));
}

// A POST is never sent twice, so it is never sent behind an unanswered
// request, where the server's close after that answer would leave it
// unanswered: it waits for an idle connection, here a fresh one.
TEST_F(HttpServiceThreadTest, APostWaitsForAnIdleConnection) {
    thread.setNumberOfConnectionPerServer(1);
    const Request first = request(peers.scriptedUrl("/first"));
    ASSERT_NE(0u, thread.addRequest(first, MicroTime::ZERO));
    ASSERT_TRUE(first->waitDone());
    const std::vector<Request> requests = {
        request(peers.scriptedUrl("/hold?close=1")),
        request(peers.scriptedUrl("/post"), HttpServiceRequest::POST, "body"),
        request(peers.scriptedUrl("/third"))};
    for (const Request& r : requests) ASSERT_NE(0u, thread.addRequest(r, MicroTime::ZERO));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return peers.scriptedNumber("held") >= 1; }))
        << "the held request never reached the peer";
    // Waits for ids the thread does not know end at its next pass: after
    // two, the pass that dispatched the POST is over.
    for (int pass = 0; pass < 2; ++pass)
        ASSERT_TRUE(thread.waitForRequest(0x7FFFFFF0, first->getUrl(), base::Time(10000)));
    peers.scripted().command(R"({"op":"release"})");
    for (const Request& r : requests) {
        ASSERT_TRUE(r->waitDone());
        EXPECT_EQ(0, r->result()) << r->getUrl().str();
        EXPECT_EQ(200, r->status());
    }
    const std::vector<base::Variant> log = peers.scriptedLog();
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("POST", log[2]["method"].string());
    EXPECT_NE(log[1]["connection"].integer(), log[2]["connection"].integer());
}

// The method numbers of the service thread: 0 GET, 1 HEAD, 2 POST, on both
// kinds of request.
TEST_F(HttpServiceThreadTest, MethodNumbersAsThePeerSawThem) {
    struct Case {
        int method;
        const char* body;
        const char* seen;
        const char* plainCalls;
    } cases[] = {
        {HttpServiceRequest::GET, "", "GET", "headers body complete"},
        {HttpServiceRequest::HEAD, "", "HEAD", "headers complete"},
        {HttpServiceRequest::POST, "posted bytes", "POST", "headers body complete"},
        {HttpServiceRequest::POST, "", "POST", "headers body complete"},
    };
    for (bool secure : {false, true}) {
        peers.clearScripted();
        for (const Case& c : cases) {
            const Request r =
                request(secure ? peers.scriptedTlsUrl("/m") : peers.scriptedUrl("/m"), c.method, c.body);
            ASSERT_NE(0u, secure ? addSecure(r) : thread.addRequest(r, MicroTime::ZERO));
            ASSERT_TRUE(r->waitDone());
            EXPECT_EQ(0, r->result());
            EXPECT_EQ(200, r->status());
            EXPECT_EQ(c.method == HttpServiceRequest::HEAD ? "" : "ok", r->body());
            if (!secure) {
                EXPECT_EQ(c.plainCalls, r->calls()) << c.seen;
            }
        }
        const std::vector<base::Variant> log = peers.scriptedLog();
        ASSERT_EQ(4u, log.size());
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(cases[i].seen, log[i]["method"].string()) << secure << " " << i;
            EXPECT_EQ(cases[i].body, log[i]["body"].string());
            EXPECT_EQ("yes", log[i]["headers"]["X-Test"].string());
            EXPECT_TRUE(log[i]["headers"]["Expect"].isNull());
        }
    }
    // A response without a body gets no setResponseBody.
    const Request empty = request(peers.scriptedUrl("/redirect?status=200&name=X-A&location=b"));
    thread.addRequest(empty, MicroTime::ZERO);
    ASSERT_TRUE(empty->waitDone());
    EXPECT_EQ("headers complete", empty->calls());
    EXPECT_EQ("b", empty->header("X-A"));
}

TEST_F(HttpServiceThreadTest, AtMostSixSecureTransfersAreActive) {
    std::vector<Request> requests;
    for (int i = 0; i < 8; ++i) {
        requests.push_back(request(peers.scriptedTlsUrl("/hold")));
        ASSERT_NE(0u, addSecure(requests.back()));
    }
    ASSERT_TRUE(quorvex::test::waitFor([&] { return peers.scriptedNumber("held") >= 6; }))
        << "held at the peer: " << peers.scriptedNumber("held");
    // The other two wait among the pending transfers.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(6u, peers.scriptedLog().size());
    EXPECT_EQ(0, requests[0]->completions());
    peers.scripted().command(R"({"op":"release"})");
    ASSERT_TRUE(quorvex::test::waitFor([&] { return peers.scriptedNumber("held") >= 2; }))
        << "held at the peer: " << peers.scriptedNumber("held");
    peers.scripted().command(R"({"op":"release"})");
    for (const Request& r : requests) {
        ASSERT_TRUE(r->waitDone());
        EXPECT_EQ(0, r->result());
        EXPECT_EQ("slow", r->body());
    }
    EXPECT_EQ(6, peers.scriptedNumber("peak"));
}

// A connection that curl keeps is reused: no lookup, no connect.
TEST_F(HttpServiceThreadTest, ReusedSecureConnectionsCostNoLookupOrConnect) {
    peers.dns.set("good.test", R"({"a":["127.0.0.1"],"delay":0.05})");
    for (int i = 0; i < 3; ++i) {
        const Request r = request(peers.nginxUrl("good.test", "/small.bin"));
        ASSERT_NE(0u, addSecure(r));
        ASSERT_TRUE(r->waitDone());
        ASSERT_EQ(0, r->result());
        EXPECT_EQ(200, r->status());
        EXPECT_EQ(1024u, r->body().size());
        if (i == 0) {
            EXPECT_GE(r->timing().nameLookupTime, 40u);
        } else {
            EXPECT_EQ(0u, r->timing().nameLookupTime);
            EXPECT_EQ(0u, r->timing().connectTime);
        }
    }
    std::set<std::string> connections;
    for (const std::string& line : peers.nginxLog(3)) connections.insert(line.substr(0, line.find(' ')));
    EXPECT_EQ(1u, connections.size());
}

int acceptAll(int, X509_STORE_CTX*, void*) {
    return 1;
}

std::atomic<int> g_leafChecks{0};
int rejectLeaf(int preverify, X509_STORE_CTX* store, void*) {
    if (X509_STORE_CTX_get_error_depth(store) != 0) return preverify;
    ++g_leafChecks;
    return 0;
}

// Chains and host names are verified whatever the verify flag says; a
// verify function can refuse more, never less.
TEST_F(HttpServiceThreadTest, UntrustedServersFailWithTls) {
    struct Case {
        const char* host;
        HttpServiceThread::VerifyFunction verify;
        bool verifyFlag;
    } cases[] = {
        {"wronghost.test", chainVerdict, true}, {"wronghost.test", chainVerdict, false},
        {"expired.test", chainVerdict, false},  {"unknownca.test", chainVerdict, false},
        {"unknownca.test", acceptAll, false},   {"good.test", rejectLeaf, true},
    };
    g_leafChecks = 0;  // a repeated run counts its own checks
    for (const Case& c : cases) {
        const Request r = request(peers.nginxUrl(c.host, "/small.bin"));
        ASSERT_NE(0u, addSecure(r, MicroTime::ZERO, c.verify, c.verifyFlag));
        ASSERT_TRUE(r->waitDone());
        EXPECT_EQ(AS_TLS_FAILURE, r->result()) << c.host;
        EXPECT_EQ(0, r->status());
        EXPECT_EQ("complete", r->calls());
    }
    EXPECT_EQ(1, g_leafChecks);
}

TEST_F(HttpServiceThreadTest, OversizedAnswersFailWithoutResend) {
    quorvex::test::PeerProcess hostile;
    ASSERT_TRUE(hostile.startPython(quorvex::test::sourcePath("tests/peers/hostile_http_peer.py")));
    const std::string base = "http://127.0.0.1:" + std::to_string(hostile.port());
    const Request plain = request(base + "/huge-length");
    thread.addRequest(plain, MicroTime::ZERO);
    ASSERT_TRUE(plain->waitDone());
    EXPECT_EQ(AS_CONNECTION_FAILED, plain->result());
    EXPECT_EQ(0, plain->status());
    // Not sent again: the server's three connections were opened at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ("3", hostile.command("connections"));

    const std::string stated =
        "/headers?Content-Length=" + std::to_string(HttpServiceThread::MAX_RESPONSE_BODY + 1);
    const Request secure = request(peers.scriptedTlsUrl(stated));
    addSecure(secure);
    ASSERT_TRUE(secure->waitDone());
    EXPECT_EQ(AS_CONNECTION_FAILED, secure->result());
    // The answer to HEAD states the length of a body that never comes.
    const Request head = request(peers.scriptedTlsUrl(stated), HttpServiceRequest::HEAD);
    addSecure(head);
    ASSERT_TRUE(head->waitDone());
    EXPECT_EQ(0, head->result());
    EXPECT_EQ(200, head->status());
    EXPECT_EQ("", head->body());
}

// The bodies being received share one budget. 24 endless chunked answers
// of eight servers, beside six endless secure ones, never hold more heap at
// once than the budget and the one copy that a growing body makes; each
// fails with the body-limit error, and the budget is given back: the next
// large answers arrive whole on both roads.
TEST_F(HttpServiceThreadTest, EndlessBodiesStayWithinOneBudget) {
    if (!quorvex::test::heapUseCounted()) GTEST_SKIP() << "the heap is counted under a sanitizer only";
    std::vector<std::unique_ptr<quorvex::test::PeerProcess>> servers;
    for (int i = 0; i < 8; ++i) {
        servers.push_back(std::make_unique<quorvex::test::PeerProcess>());
        ASSERT_TRUE(
            servers.back()->startPython(quorvex::test::sourcePath("tests/peers/hostile_http_peer.py")));
    }
    const std::string tlsUrl = peers.scriptedTlsUrl("/endless");
    std::vector<Request> endless;
    const quorvex::test::HeapUse use = quorvex::test::heapUseDuring([&] {
        for (const auto& server : servers) {
            for (int i = 0; i < 3; ++i) {
                endless.push_back(request("http://127.0.0.1:" + std::to_string(server->port()) +
                                          "/endless-chunked?n=" + std::to_string(i)));
                ASSERT_NE(0u, thread.addRequest(endless.back(), MicroTime::ZERO));
            }
        }
        for (int i = 0; i < 6; ++i) {
            endless.push_back(request(tlsUrl));
            ASSERT_NE(0u, addSecure(endless.back()));
        }
        for (const Request& r : endless) {
            ASSERT_TRUE(r->waitDone(120000)) << r->getUrl().str();
            EXPECT_EQ(AS_CONNECTION_FAILED, r->result()) << r->getUrl().str();
            EXPECT_EQ("complete", r->calls());
        }
    });
    EXPECT_LE(use.peak, int64_t(HttpServiceThread::MAX_BODIES_IN_FLIGHT) +
                            HttpServiceThread::MAX_RESPONSE_BODY + (16 << 20));

    const size_t size = 40 << 20;
    for (bool secure : {false, true}) {
        const std::string path = "/pattern?size=" + std::to_string(size);
        const Request r = request(secure ? peers.scriptedTlsUrl(path) : peers.scriptedUrl(path));
        ASSERT_NE(0u, secure ? addSecure(r) : thread.addRequest(r, MicroTime::ZERO));
        ASSERT_TRUE(r->waitDone(60000));
        EXPECT_EQ(0, r->result()) << secure;
        EXPECT_EQ(size, r->body().size()) << secure;
    }
}

// Both roads hand bodies over as received: the thread offers no coding of
// its own and decodes none, so a gzip bomb over TLS reaches the caller
// compressed, for its own bounded inflater, not inflated by curl. A coding
// the caller asks for goes out as the caller wrote it.
TEST_F(HttpServiceThreadTest, EncodedBodiesArriveAsReceived) {
    const std::string bomb = "/encoded?coding=gzip&zeros=" + std::to_string(int64_t(64) * 1024 * 1024 + 1);
    const struct {
        std::string path;
        const char* offered;  // the caller's Accept-Encoding, "" for none
    } cases[] = {
        {"/encoded?coding=gzip&text=hello", ""},
        {"/encoded?coding=gzip&text=hello", "gzip"},
        {bomb, ""},
        {bomb, "gzip"},
        {"/encoded?coding=deflate&text=hello", "gzip"},
    };
    for (bool secure : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path + " offered '" + c.offered + (secure ? "' https" : "' http"));
            peers.clearScripted();
            HttpHeaderMap headers;
            if (*c.offered) headers["Accept-Encoding"] = c.offered;
            const auto r = std::make_shared<RecordingRequest>(
                HttpServiceRequest::GET,
                AseUrl(secure ? peers.scriptedTlsUrl(c.path) : peers.scriptedUrl(c.path)), headers);
            ASSERT_NE(0u, secure ? addSecure(r) : thread.addRequest(r, MicroTime::ZERO));
            ASSERT_TRUE(r->waitDone(60000));
            EXPECT_EQ(0, r->result());
            EXPECT_EQ(200, r->status());
            const std::string body = r->body();
            // The compressed bytes, as the server sent them.
            EXPECT_EQ(r->header("Content-Length"), std::to_string(body.size()));
            EXPECT_LT(body.size(), 1u << 20);
            if (c.path.find("deflate") == std::string::npos) {
                EXPECT_EQ(std::string("\x1f\x8b", 2), body.substr(0, 2));
            } else {
                EXPECT_EQ('\x78', body[0]);
            }
            const std::vector<base::Variant> log = peers.scriptedLog();
            ASSERT_EQ(1u, log.size());
            const base::Variant offered = log[0]["headers"]["Accept-Encoding"];
            if (*c.offered) {
                EXPECT_EQ(c.offered, offered.string());
            } else {
                EXPECT_TRUE(offered.isNull()) << offered.string();
            }
        }
    }
}

// Large bodies, whose pages the thread prepares ahead of the data, arrive
// whole and unchanged on both roads, one after another on kept connections.
TEST_F(HttpServiceThreadTest, LargeBodiesArriveWhole) {
    const size_t size = 5 * 1024 * 1024 + 123;
    std::string expected(size, '\0');
    for (size_t i = 0; i < size; ++i) expected[i] = static_cast<char>(i % 251);
    for (bool secure : {false, true}) {
        std::vector<Request> requests;
        for (int i = 0; i < 4; ++i) {
            const std::string path = "/pattern?size=" + std::to_string(size) + "&n=" + std::to_string(i);
            requests.push_back(request(secure ? peers.scriptedTlsUrl(path) : peers.scriptedUrl(path)));
            ASSERT_NE(0u, secure ? addSecure(requests.back())
                                 : thread.addRequest(requests.back(), MicroTime::ZERO));
        }
        for (const Request& r : requests) {
            ASSERT_TRUE(r->waitDone(60000));
            EXPECT_EQ(0, r->result()) << secure;
            EXPECT_EQ(std::to_string(size), r->header("Content-Length"));
            EXPECT_TRUE(r->body() == expected) << secure << " " << r->body().size();
        }
    }
}

// A malformed response completes its request and leaves the server with no
// work: nothing reconnects.
TEST_F(HttpServiceThreadTest, MalformedResponseCompletesAndEndsTheWork) {
    quorvex::test::PeerProcess hostile;
    ASSERT_TRUE(hostile.startPython(quorvex::test::sourcePath("tests/peers/hostile_http_peer.py")));
    const Request r = request("http://127.0.0.1:" + std::to_string(hostile.port()) + "/garbage-status");
    thread.addRequest(r, MicroTime::ZERO);
    ASSERT_TRUE(r->waitDone());
    EXPECT_EQ(AS_RESPONSE_UNPARSEABLE, r->result());
    EXPECT_EQ(0, r->status());
    // The server's three connections opened at once. Five back-off times
    // later, a server that still counted the request would have opened
    // another.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ("3", hostile.command("connections"));
}

// A broken connection, or a server that takes the request and never
// answers, sends GET and HEAD again, at most three sends in all; a POST is
// never sent twice.
TEST_F(HttpServiceThreadTest, OnlyIdempotentRequestsAreSentAgain) {
    settings.setHttpStallTimeout(1000);
    IpConnectivityManager::setInstance(&settings);
    struct Case {
        int method;
        const char* path;
        size_t sends;
    } cases[] = {{HttpServiceRequest::GET, "/cut?size=5000", 3},
                 {HttpServiceRequest::POST, "/cut?size=5000", 1},
                 {HttpServiceRequest::POST, "/stall", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.method == HttpServiceRequest::POST ? " POST" : " GET"));
        peers.clearScripted();
        const Request r = request(peers.scriptedUrl(c.path), c.method, "body");
        thread.addRequest(r, MicroTime::ZERO);
        ASSERT_TRUE(r->waitDone());
        EXPECT_LT(r->result(), 0);
        EXPECT_EQ(0, r->status());
        EXPECT_EQ("complete", r->calls());
        EXPECT_EQ(c.sends, peers.scriptedLog().size());
    }
}

// A body that breaks off fails alike on both roads: a negative result,
// status 0 and no call but complete. POST, sent once, shows the first
// failure.
TEST_F(HttpServiceThreadTest, ABrokenBodyFailsAlikeOnBothRoads) {
    for (bool secure : {false, true}) {
        for (const char* path : {"/cut?size=5000", "/endless"}) {
            SCOPED_TRACE(std::string(path) + (secure ? " https" : " http"));
            const Request r = request(secure ? peers.scriptedTlsUrl(path) : peers.scriptedUrl(path),
                                      HttpServiceRequest::POST, "body");
            ASSERT_NE(0u, secure ? addSecure(r) : thread.addRequest(r, MicroTime::ZERO));
            ASSERT_TRUE(r->waitDone(60000));
            EXPECT_LT(r->result(), 0);
            EXPECT_EQ(0, r->status());
            EXPECT_EQ("complete", r->calls());
        }
    }
}

TEST_F(HttpServiceThreadTest, RefusedServerFailsItsRequestsAndStartsAfresh) {
    uint16_t port = 0;
    {
        quorvex::test::PeerProcess gone;
        ASSERT_TRUE(gone.startPython(quorvex::test::sourcePath("tests/peers/hostile_http_peer.py")));
        port = gone.port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    for (int round = 0; round < 2; ++round) {
        const Request a = request(url), b = request(url);
        thread.addRequest(a, MicroTime::ZERO);
        thread.addRequest(b, MicroTime::ZERO);
        for (const Request& r : {a, b}) {
            ASSERT_TRUE(r->waitDone());
            EXPECT_EQ(AS_CONNECTION_REFUSED, r->result());
            EXPECT_EQ(0, r->status());
        }
    }
}

// Servers that end the connection after every answer (or every second):
// python's own HTTP/1.0 server, HTTP/1.1 answers with "Connection: close",
// and HTTP/1.1 answers that keep quiet about the close. Twelve GETs at once
// all arrive whole, each answered once. Where the server says so, nothing
// is sent behind an unanswered request (each request is sent once, on a
// connection of its own); where it does not, what it left unread goes to
// fresh connections, however many closes that takes.
TEST_F(HttpServiceThreadTest, ServersThatCloseAfterEachAnswerServeEveryRequest) {
    const struct {
        std::vector<std::string> args;
        size_t size;
        size_t fewestConnections;  // each answers at most this many
    } servers[] = {{{"--protocol", "HTTP/1.0"}, 200000, 12},
                   {{"--connection-close"}, 200000, 12},
                   // Closes a kept connection without a word: what was sent
                   // behind the answer goes to a fresh one, however often.
                   // Small answers come fast, so requests wait behind them.
                   {{"--silent-close", "1"}, 1000, 12},
                   {{"--silent-close", "2"}, 1000, 6}};
    for (const auto& c : servers) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const size_t size = c.size;
        quorvex::test::PeerProcess server;
        ASSERT_TRUE(
            server.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py"), c.args));
        std::vector<Request> requests;
        for (int i = 0; i < 12; ++i) {
            requests.push_back(request("http://127.0.0.1:" + std::to_string(server.port()) +
                                       "/pattern?size=" + std::to_string(size) + "&n=" + std::to_string(i)));
            ASSERT_NE(0u, thread.addRequest(requests.back(), MicroTime::ZERO));
        }
        for (const Request& r : requests) {
            ASSERT_TRUE(r->waitDone());
            EXPECT_EQ(0, r->result()) << r->getUrl().str();
            EXPECT_EQ(200, r->status());
            EXPECT_TRUE(r->body() == test::pattern(size)) << r->body().size() << " bytes";
        }
        std::istringstream answer(server.command(R"({"op":"log"})"));
        const std::vector<base::Variant> log = base::Variant::fromJSON(answer)["log"].array();
        std::set<int64_t> connections;
        for (const base::Variant& entry : log) connections.insert(entry["connection"].integer());
        EXPECT_EQ(12u, log.size());
        EXPECT_GE(connections.size(), c.fewestConnections);
    }
}

// Servers that close without a word after every answer, from the first
// one on, or after twelve kept ones and a moment after each answer, or a
// moment after every third answer, given POSTs among GETs at once and then
// one at a time: every request arrives, and every POST reaches the server
// once.
TEST_F(HttpServiceThreadTest, SilentClosesNeverSendAPostTwice) {
    const std::vector<std::string> servers[] = {
        {"--silent-close", "1"},
        {"--silent-close", "1", "--silent-close-from", "13", "--close-delay", "0.05"},
        {"--silent-close", "3", "--close-delay", "0.05"}};
    for (const std::vector<std::string>& args : servers) {
        SCOPED_TRACE(args[1] + (args.size() > 4 ? " from the 13th answer on" : " from the first answer on"));
        quorvex::test::PeerProcess server;
        ASSERT_TRUE(server.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py"), args));
        const std::string base =
            "http://127.0.0.1:" + std::to_string(server.port()) + "/pattern?size=1000&n=";
        std::vector<Request> requests;
        // Twelve at once, then 24 more at once, as the second server
        // begins to close.
        for (const std::pair<int, int>& batch : {std::make_pair(0, 12), std::make_pair(12, 36)}) {
            for (int i = batch.first; i < batch.second; ++i) {
                const int method = i % 2 ? HttpServiceRequest::POST : HttpServiceRequest::GET;
                requests.push_back(
                    request(base + std::to_string(i), method, method == HttpServiceRequest::POST ? "b" : ""));
                ASSERT_NE(0u, thread.addRequest(requests.back(), MicroTime::ZERO));
            }
            for (const Request& r : requests) ASSERT_TRUE(r->waitDone()) << r->getUrl().str();
        }
        // One at a time: each POST finds the connection its predecessor's
        // answer was closed on.
        for (int i = 36; i < 42; ++i) {
            requests.push_back(request(base + std::to_string(i), HttpServiceRequest::POST, "b"));
            ASSERT_NE(0u, thread.addRequest(requests.back(), MicroTime::ZERO));
            ASSERT_TRUE(requests.back()->waitDone()) << i;
        }
        std::istringstream answer(server.command(R"({"op":"log"})"));
        const std::vector<base::Variant> log = base::Variant::fromJSON(answer)["log"].array();
        std::map<std::string, int> seen;
        for (const base::Variant& entry : log) ++seen[entry["path"].string()];
        for (const Request& r : requests) {
            const std::string url = r->getUrl().str();
            const std::string path = url.substr(url.find("/pattern"));
            SCOPED_TRACE(path);
            EXPECT_EQ(0, r->result());
            EXPECT_EQ(200, r->status());
            if (r->getMethod() == HttpServiceRequest::POST) {
                EXPECT_EQ(1, seen[path]);
            }
        }
    }
}

// POSTs one at a time to a server that keeps its connections, ending them
// only after two seconds without a request: once a connection has stayed
// open a second after its answer, POSTs go on kept connections, and the
// server's idle time-outs are no reason to open a fresh one for each
// later POST.
TEST_F(HttpServiceThreadTest, AKeepAliveServerKeepsItsConnectionsForPosts) {
    quorvex::test::PeerProcess server;
    ASSERT_TRUE(server.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py"),
                                   {"--idle-close", "2"}));
    const auto number = [&server](const std::string& op) {
        std::istringstream in(server.command(R"({"op": ")" + op + R"("})"));
        return base::Variant::fromJSON(in)[op].integer();
    };
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/post";
    const auto post = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const Request r = request(url, HttpServiceRequest::POST, "b");
            ASSERT_NE(0u, thread.addRequest(r, MicroTime::ZERO));
            ASSERT_TRUE(r->waitDone());
            EXPECT_EQ(0, r->result()) << i;
            EXPECT_EQ(200, r->status());
        }
    };
    post(1);
    // The server has three connections; the one that answered stays open.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    post(8);
    EXPECT_EQ(3, number("connections")) << "POSTs on a server known to keep its connections";
    // Each of the three idles past the server's time-out and is ended.
    ASSERT_TRUE(quorvex::test::waitFor([&] { return number("idle_closed") >= 3; }, 10000));
    post(8);
    // Three fresh connections for the three ended, and no more: the server
    // is known by now, though it has held no connection for a while.
    EXPECT_EQ(6, number("connections"));
    std::istringstream answer(server.command(R"({"op":"log"})"));
    EXPECT_EQ(17u, base::Variant::fromJSON(answer)["log"].array().size()) << "each POST arrives once";
}

// The body budget is charged with what has arrived: two answers that state
// the largest length and then stall, one on each road, hold only their
// first bytes, and the small answers of another server beside them arrive
// on both roads.
TEST_F(HttpServiceThreadTest, StalledLargeAnswersHoldOnlyWhatTheySent) {
    const std::string stalled = "/stall-body?size=" + std::to_string(HttpServiceThread::MAX_RESPONSE_BODY);
    const Request plainStalled = request(peers.scriptedUrl(stalled));
    const Request secureStalled = request(peers.scriptedTlsUrl(stalled));
    ASSERT_NE(0u, thread.addRequest(plainStalled, MicroTime::ZERO));
    ASSERT_NE(0u, addSecure(secureStalled));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return peers.scriptedNumber("stalled") >= 2; }))
        << "stalled answers begun: " << peers.scriptedNumber("stalled");
    for (bool secure : {false, true}) {
        const Request small =
            request(secure ? peers.nginxUrl("good.test", "/small.bin") : peers.nginxPlainUrl("/small.bin"));
        ASSERT_NE(0u, secure ? addSecure(small) : thread.addRequest(small, MicroTime::ZERO));
        ASSERT_TRUE(small->waitDone());
        EXPECT_EQ(0, small->result()) << secure;
        EXPECT_EQ(1024u, small->body().size()) << secure;
    }
    EXPECT_EQ(0, plainStalled->completions());
    EXPECT_EQ(0, secureStalled->completions());
}

// Bodies that took 4 MiB at once and then gain 128 bytes every 0.9 s (never
// silent for a second, never crawling), or 1 KiB every 7.9 s (just enough
// not to crawl), hold 120 of the budget's 128 MiB (15 bodies, each in an
// 8 MiB buffer); a small answer and a 40 MiB answer of another server
// beside them arrive whole, as the slow ones give way.
TEST_F(HttpServiceThreadTest, SlowBodiesGiveWayToAFastOne) {
    for (const char* pace : {"&bytes=128&ms=900", "&bytes=1024&ms=7900"}) {
        SCOPED_TRACE(pace);
        std::vector<std::unique_ptr<quorvex::test::PeerProcess>> servers;
        std::vector<std::pair<uint32_t, Request>> slow;
        const std::string path = "/burst?size=" + std::to_string(HttpServiceThread::MAX_RESPONSE_BODY) +
                                 "&first=" + std::to_string((4 << 20) + 4096) + pace + "&n=";
        for (int i = 0; i < 5; ++i) {
            servers.push_back(std::make_unique<quorvex::test::PeerProcess>());
            ASSERT_TRUE(
                servers.back()->startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py")));
            for (int n = 0; n < 3; ++n) {
                const Request r = request("http://127.0.0.1:" + std::to_string(servers.back()->port()) +
                                          path + std::to_string(n));
                slow.emplace_back(thread.addRequest(r, MicroTime::ZERO), r);
                ASSERT_NE(0u, slow.back().first);
            }
        }
        const auto begun = [&] {
            int64_t count = 0;
            for (const auto& server : servers) {
                std::istringstream in(server->command(R"({"op": "stalled"})"));
                count += base::Variant::fromJSON(in)["stalled"].integer();
            }
            return count;
        };
        ASSERT_TRUE(quorvex::test::waitFor([&] { return begun() == 15; }));
        // Bodies are judged by their pace once they have arrived for a
        // second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        for (const size_t size : {size_t(1000), size_t(40 << 20)}) {
            const Request fast = request(peers.scriptedUrl("/pattern?size=" + std::to_string(size)));
            ASSERT_NE(0u, thread.addRequest(fast, MicroTime::ZERO));
            ASSERT_TRUE(fast->waitDone(60000));
            EXPECT_EQ(0, fast->result()) << size;
            EXPECT_EQ(size, fast->body().size());
        }
        for (const auto& r : slow) thread.cancelRequest(r.first, r.second->getUrl());
    }
}

// An answer must progress, its head and its body alike: one whose head, or
// whose body after a head sent at once, comes a byte at a time fails with
// the stall error within a few stall time-outs, on both roads, though the
// connection never stays silent for one; a body that comes slowly at a
// sound pace arrives whole.
TEST_F(HttpServiceThreadTest, TricklingAnswersFailAsStalled) {
    settings.setHttpStallTimeout(1000);
    IpConnectivityManager::setInstance(&settings);
    const struct {
        std::string path;
        bool secure;
        int result;
    } cases[] = {{"/trickle?size=1000&ms=200", false, AS_STALL_TIMEOUT},
                 {"/trickle?size=1000&ms=200&part=head", false, AS_STALL_TIMEOUT},
                 {"/trickle?size=1000&ms=200", true, AS_STALL_TIMEOUT},
                 // 20 kB a second for three seconds.
                 {"/paced?size=60000&kbps=160", false, 0},
                 {"/paced?size=60000&kbps=160", true, 0}};
    std::vector<Request> requests;
    for (const auto& c : cases) {
        requests.push_back(request(c.secure ? peers.scriptedTlsUrl(c.path) : peers.scriptedUrl(c.path)));
        ASSERT_NE(
            0u, c.secure ? addSecure(requests.back()) : thread.addRequest(requests.back(), MicroTime::ZERO));
    }
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(cases[i].path + (cases[i].secure ? " over TLS" : ""));
        ASSERT_TRUE(requests[i]->waitDone(10000));
        EXPECT_EQ(cases[i].result, requests[i]->result());
        if (cases[i].result == 0) {
            EXPECT_EQ(60000u, requests[i]->body().size());
        } else {
            EXPECT_EQ("complete", requests[i]->calls());
        }
    }
}

// A cancelled request whose answer stalls (before its body, or in it) gives
// its connection up at once: the server's next requests do not wait behind
// it for the connection's stall time-out.
TEST_F(HttpServiceThreadTest, CancelledStalledAnswersGiveTheirConnectionsUp) {
    quorvex::test::PeerProcess server;
    ASSERT_TRUE(server.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py")));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    std::vector<std::pair<uint32_t, Request>> stalled;
    for (const char* path : {"/stall-body?size=1000000&n=1", "/stall-body?size=1000000&n=2", "/stall"}) {
        const Request r = request(base + path);
        stalled.emplace_back(thread.addRequest(r, MicroTime::ZERO), r);
        ASSERT_NE(0u, stalled.back().first);
    }
    const auto number = [&server](const std::string& op) {
        std::istringstream in(server.command(R"({"op": ")" + op + R"("})"));
        return base::Variant::fromJSON(in)[op].integer();
    };
    // Two answers stall in their bodies, the third before its head.
    ASSERT_TRUE(quorvex::test::waitFor([&] { return number("connections") == 3 && number("stalled") == 2; }));
    for (const auto& r : stalled) thread.cancelRequest(r.first, r.second->getUrl());
    const auto started = std::chrono::steady_clock::now();
    std::vector<Request> next;
    for (int i = 0; i < 3; ++i) {
        next.push_back(request(base + "/pattern?size=1000&n=" + std::to_string(i)));
        ASSERT_NE(0u, thread.addRequest(next.back(), MicroTime::ZERO));
    }
    for (const Request& r : next) {
        ASSERT_TRUE(r->waitDone(30000));
        EXPECT_EQ(0, r->result()) << r->getUrl().str();
        EXPECT_EQ(1000u, r->body().size());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    for (const auto& r : stalled) EXPECT_EQ(0, r.second->completions());
}

// A time-out of zero means no limit on both kinds; a set one applies.
TEST_F(HttpServiceThreadTest, ZeroTimeOutMeansNoLimit) {
    const Request plain = request(peers.scriptedUrl("/slow?ms=300"));
    const Request secure = request(peers.scriptedTlsUrl("/slow?ms=300"));
    const Request limited = request(peers.scriptedTlsUrl("/slow?ms=2000"));
    thread.addRequest(plain, MicroTime::ZERO);
    addSecure(secure, MicroTime::ZERO);
    addSecure(limited, MicroTime(200000));
    for (const Request& r : {plain, secure}) {
        ASSERT_TRUE(r->waitDone());
        EXPECT_EQ(0, r->result());
        EXPECT_EQ("slow", r->body());
    }
    ASSERT_TRUE(limited->waitDone());
    EXPECT_EQ(AS_CURL_TIMEOUT, limited->result());
}

// With more descriptors open than select() can watch, every descriptor that
// the thread opens lies above them, and both roads serve requests.
TEST_F(HttpServiceThreadTest, RequestsWithDescriptorsBeyondWhatSelectCanWatch) {
    const Request plain = request(peers.nginxPlainUrl("/small.bin"));
    const Request secure = request(peers.nginxUrl("good.test", "/small.bin"));
    test::DescriptorsAbove high(1100);
    if (!high.ok()) GTEST_SKIP() << "the descriptor limit cannot be raised above 1100";
    ASSERT_NE(0u, thread.addRequest(plain, MicroTime::ZERO));
    ASSERT_NE(0u, addSecure(secure));
    for (const Request& r : {plain, secure}) {
        ASSERT_TRUE(r->waitDone());
        EXPECT_EQ(0, r->result());
        EXPECT_EQ(200, r->status());
        EXPECT_EQ(1024u, r->body().size());
    }
}

// Waiters of a cancelled request, or of one still open at stop, are
// released; the requests get no call.
TEST_F(HttpServiceThreadTest, WaitersAreReleasedAtCancelAndStop) {
    std::vector<Request> stalled;
    std::vector<uint32_t> ids;
    for (bool secure : {false, true, false}) {
        stalled.push_back(request(secure ? peers.scriptedTlsUrl("/stall") : peers.scriptedUrl("/stall")));
        ids.push_back(secure ? addSecure(stalled.back())
                             : thread.addRequest(stalled.back(), MicroTime::ZERO));
    }
    ASSERT_TRUE(quorvex::test::waitFor([&] { return peers.scriptedLog().size() >= 3; }))
        << "stalled requests at the peer: " << peers.scriptedLog().size();
    std::vector<std::thread> waiters;
    std::atomic<int> released{0};
    for (size_t i = 0; i < ids.size(); ++i) {
        waiters.emplace_back([&, i] {
            if (thread.waitForRequest(ids[i], stalled[i]->getUrl(), base::Time())) ++released;
        });
    }
    thread.cancelRequest(ids[0], stalled[0]->getUrl());
    thread.cancelRequest(ids[1], stalled[1]->getUrl());
    waiters[0].join();
    waiters[1].join();
    EXPECT_EQ(2, released);
    // Let the last waiter block before the thread stops under it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    thread.stop();
    waiters[2].join();
    EXPECT_EQ(3, released);
    for (const Request& r : stalled) EXPECT_EQ(0, r->completions());
}

// Four threads add, cancel and wait at once, plain and secure; every request
// that is not cancelled completes exactly once.
TEST_F(HttpServiceThreadTest, ConcurrentAddsCancelsAndWaits) {
    const int perThread = 12;
    const std::string secureUrl = peers.nginxUrl("good.test", "/small.bin");
    const std::string plainUrl = peers.nginxPlainUrl("/small.bin");
    std::vector<std::vector<std::pair<Request, bool>>> made(4);
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const bool secure = (i + t) % 2 == 0;
                const Request r = request(secure ? peers.nginxUrl("good.test", "/small.bin")
                                                 : peers.nginxPlainUrl("/small.bin"));
                const uint32_t id = secure ? addSecure(r) : thread.addRequest(r, MicroTime::ZERO);
                const bool cancel = i % 3 == 0;
                if (cancel) {
                    thread.cancelRequest(id, r->getUrl());
                } else {
                    EXPECT_TRUE(thread.waitForRequest(id, r->getUrl(), base::Time(30000)));
                }
                made[t].emplace_back(r, cancel);
            }
        });
    }
    for (auto& caller : callers) caller.join();
    for (const auto& list : made) {
        for (const auto& entry : list) {
            if (entry.second) {
                EXPECT_LE(entry.first->completions(), 1);
                continue;
            }
            ASSERT_TRUE(entry.first->waitDone());
            EXPECT_EQ(1, entry.first->completions());
            EXPECT_EQ(0, entry.first->result());
            EXPECT_EQ(1024u, entry.first->body().size());
        }
    }
}

}  // namespace
}  // namespace net
}  // namespace quorvex
