// HttpStream2 against real peers: nginx with TLS for connection reuse and
// certificate checks, the scripted peer for redirects, stalls and what
// arrived, names through the DNS peer.
#include "HttpStream2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "AseErrorCode.h"
#include "CurlError.h"
#include "CurlTestPeers.h"
#include "HttpTestSupport.h"
#include "LogRecorder.h"
#include "TestPaths.h"
#include "WaitFor.h"
#include "ZVError.h"

namespace quorvex {
namespace net {
namespace {

using test::CurlTestPeers;

// The streaming-engine code beneath an outcome, 0 when there is none.
int aseCode(const ZVErr& error) {
    auto entry = std::dynamic_pointer_cast<base::ASError>(error.find(ZVErr_ASError));
    return entry ? entry->asCode() : 0;
}

int curlCode(const ZVErr& error) {
    auto entry = std::dynamic_pointer_cast<CurlError>(error.find(ZVErr_CurlError));
    return entry ? entry->ecode() : -1;
}

std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class HttpStream2Test : public ::testing::Test {
protected:
    void get(const std::string& url, int method = IHttpStream::GET) {
        IHttpStream::Request request;
        request.method = method;
        request.url = url;
        stream->perform(request);
    }

    CurlTestPeers peers;
    std::shared_ptr<IHttpStream> stream = HttpStream2::create();
};

TEST_F(HttpStream2Test, RepeatedRequestsReuseOneCachedConnection) {
    for (int i = 0; i < 3; ++i) {
        get(peers.nginxUrl("good.test", "/small.bin"));
        ASSERT_TRUE(stream->getError().ok()) << stream->getError().toString();
        EXPECT_EQ(200, stream->getHttpStatus());
        EXPECT_EQ(1024u, stream->getResponseBody().size());
        EXPECT_EQ("127.0.0.1", stream->getServerAddress());
        EXPECT_EQ("127.0.0.1", stream->getLocalAddress());
        stream->reset();
    }
    const std::vector<std::string> log = peers.nginxLog(3);
    ASSERT_EQ(3u, log.size());
    std::set<std::string> connections;
    for (const std::string& line : log) {
        connections.insert(line.substr(0, line.find(' ')));
        // Curl is held to HTTP/1.1 although nginx offers HTTP/2.
        EXPECT_NE(std::string::npos, line.find("\"GET /small.bin HTTP/1.1\"")) << line;
    }
    EXPECT_EQ(1u, connections.size());
}

// A wrong host name, an expired leaf and a leaf of an unknown CA are all
// untrusted, also when the library's peer-verification flag is 0.
TEST_F(HttpStream2Test, UntrustedServersFailWhateverTheVerificationFlag) {
    for (int flag : {1, 0}) {
        peers.lib.setSslPeerVerification(flag);
        for (const char* host : {"wronghost.test", "expired.test", "unknownca.test"}) {
            auto checked = HttpStream2::create();
            IHttpStream::Request request;
            request.url = peers.nginxUrl(host, "/small.bin");
            checked->perform(request);
            const ZVErr error = checked->getError();
            EXPECT_EQ(ZVErr_NetworkError, error.code()) << host << " " << flag;
            EXPECT_TRUE(error.contains(ZVErr_SSLUntrusted)) << host << " " << error.toString();
            EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, curlCode(error)) << host;
            EXPECT_EQ(0, checked->getHttpStatus());
        }
    }
    get(peers.nginxUrl("good.test", "/small.bin"));
    EXPECT_TRUE(stream->getError().ok()) << stream->getError().toString();
}

// Certificates are judged by the server-corrected clock: in 2020 the
// expired leaf is good and today's leaf is not yet valid.
TEST_F(HttpStream2Test, ValidityFollowsTheServerCorrectedClock) {
    base::Time::setCurrentTime(
        base::Time(static_cast<uint64_t>(CurlTestPeers::expiredFrom() + 86400 * 100) * 1000));
    get(peers.nginxUrl("expired.test", "/small.bin"));
    EXPECT_TRUE(stream->getError().ok()) << stream->getError().toString();
    EXPECT_EQ(200, stream->getHttpStatus());
    stream->reset();
    get(peers.nginxUrl("good.test", "/small.bin"));
    EXPECT_TRUE(stream->getError().contains(ZVErr_SSLUntrusted)) << stream->getError().toString();
}

TEST_F(HttpStream2Test, RedirectsAreResolvedAndRestricted) {
    const std::string plain = peers.scriptedUrl("");
    const std::string secure = peers.scriptedTlsUrl("");
    struct Case {
        std::string url;
        int aseCode;            // 0: success
        int status;             // of the last response
        std::string effective;  // the last pass's URL; empty: not checked
    } cases[] = {
        {plain + "/redirect?location=" + plain + "/absolute", 0, 200, plain + "/absolute"},
        {plain + "/redirect?location=landing", 0, 200, plain + "/landing"},
        {plain + "/redirect?location=/deep/../landing&name=location", 0, 200, plain + "/landing"},
        {plain + "/redirect?status=301&location=" + secure + "/upgraded", 0, 200, secure + "/upgraded"},
        {secure + "/redirect?location=" + plain + "/downgraded", AS_BAD_URL, 302,
         secure + "/redirect?location=" + plain + "/downgraded"},
        {plain + "/redirect?location=file:///etc/passwd", AS_BAD_URL, 302, ""},
        {plain + "/redirect?location=ftp://script.test/x", AS_BAD_URL, 302, ""},
        {plain + "/status/302", AS_BAD_URL, 302, ""},
        {plain + "/status/304", 0, 304, plain + "/status/304"},
        {plain + "/hops/10", 0, 200, plain + "/hops/0"},
        {plain + "/hops/11", AS_TOO_MANY_REDIRECTS, 302, plain + "/hops/1"},
    };
    for (const Case& c : cases) {
        get(c.url);
        const ZVErr error = stream->getError();
        if (c.aseCode == 0) {
            EXPECT_TRUE(error.ok()) << c.url << " " << error.toString();
        } else {
            EXPECT_EQ(ZVErr_NetworkError, error.code()) << c.url;
            EXPECT_EQ(c.aseCode, aseCode(error)) << c.url << " " << error.toString();
        }
        EXPECT_EQ(c.status, stream->getHttpStatus()) << c.url;
        if (!c.effective.empty()) {
            EXPECT_EQ(c.effective, stream->getEffectiveUrl()) << c.url;
        }
        stream->reset();
    }
    // Nothing was fetched below the refused targets.
    for (const base::Variant& request : peers.scriptedLog()) {
        EXPECT_NE("/downgraded", request["path"].string());
        EXPECT_NE("/x", request["path"].string());
    }
}

TEST_F(HttpStream2Test, StallEndsAtTheDeadline) {
    stream->setTimeout(300);
    const std::string stall = peers.scriptedUrl("/stall");
    const MicroTime start = MicroTime::now();
    get(stall);
    const MicroTime took = MicroTime::now() - start;
    const ZVErr error = stream->getError();
    EXPECT_EQ(ZVErr_NetworkError, error.code());
    EXPECT_EQ(AS_CURL_TIMEOUT, aseCode(error)) << error.toString();
    auto timedOut = std::dynamic_pointer_cast<ZVErrorTimedOut>(error.find(ZVErr_TimedOut));
    ASSERT_TRUE(timedOut);
    EXPECT_GE(timedOut->timeoutMs(), 300u);
    EXPECT_GE(took, MicroTime(300000));
    EXPECT_LT(took, MicroTime(3000000));
}

// Short time-outs, many times over, show a deadline that comes less than a
// millisecond early.
TEST_F(HttpStream2Test, AStallNeverEndsBeforeTheTimeOut) {
    const std::string stall = peers.scriptedUrl("/stall");
    for (const int ms : {1, 2, 5}) {
        stream->setTimeout(ms);
        for (int round = 0; round < 20; ++round) {
            const auto start = std::chrono::steady_clock::now();
            get(stall);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            ASSERT_EQ(AS_CURL_TIMEOUT, aseCode(stream->getError())) << stream->getError().toString();
            ASSERT_GE(took.count(), ms) << ms << " ms, round " << round;
            stream->reset();
        }
    }
}

// A body beyond the stream's limit fails the request as the service thread
// fails one (-81 beneath ZVErr_NetworkError) and keeps none of it, whether
// the server states its length or never ends it; a body at the limit, and a
// HEAD answer that states a larger one, pass.
TEST_F(HttpStream2Test, BodiesBeyondTheLimitFailAndKeepNothing) {
    quorvex::test::PeerProcess hostile;
    ASSERT_TRUE(hostile.startPython(quorvex::test::sourcePath("tests/peers/hostile_http_peer.py")));
    const std::string base = "http://127.0.0.1:" + std::to_string(hostile.port());
    const uint64_t small = 1 << 20;
    struct Case {
        std::string path;
        int method;
        uint64_t limit;  // 0: the stream's default
        int aseCode;     // 0: success
        size_t body;
    } cases[] = {
        {"/ok?size=" + std::to_string(small), IHttpStream::GET, small, 0, small},
        {"/ok?size=" + std::to_string(small + 1), IHttpStream::GET, small, AS_CONNECTION_FAILED, 0},
        {"/no-length?size=" + std::to_string(small + 1), IHttpStream::GET, small, AS_CONNECTION_FAILED, 0},
        {"/ok?size=" + std::to_string(2 * small), IHttpStream::HEAD, small, 0, 0},
        {"/huge-length", IHttpStream::GET, 0, AS_CONNECTION_FAILED, 0},
        // The body's limit, whichever it is, ends an endless body; the
        // default's 64 MiB would take the time of a slow machine.
        {"/endless", IHttpStream::GET, small, AS_CONNECTION_FAILED, 0},
    };
    for (const Case& c : cases) {
        HttpStream2 limited(HttpLib::instance());
        if (c.limit) limited.setMaxResponseBody(c.limit);
        // Only a hang runs into it: a stream that waits for the announced
        // body or the end of an endless one.
        limited.setTimeout(quorvex::test::kHangMs);
        IHttpStream::Request request;
        request.method = c.method;
        request.url = base + c.path;
        limited.perform(request);
        const ZVErr error = limited.getError();
        if (c.aseCode == 0) {
            EXPECT_TRUE(error.ok()) << c.path << " " << error.toString();
            EXPECT_EQ(200, limited.getHttpStatus()) << c.path;
        } else {
            EXPECT_EQ(ZVErr_NetworkError, error.code()) << c.path;
            EXPECT_EQ(c.aseCode, aseCode(error)) << c.path << " " << error.toString();
        }
        EXPECT_EQ(c.body, limited.getResponseBody().size()) << c.path;
        if (c.body == 0) {
            EXPECT_EQ(0u, limited.getResponseBody().capacity()) << c.path;
        }
    }
}

// A body that breaks off, by a reset, a close or the deadline, fails the
// request with one shape over both schemes: a network error, no status
// and none of the bytes that came.
TEST_F(HttpStream2Test, ABrokenBodyLeavesNoStatusAndNoBody) {
    quorvex::test::PeerProcess hostile;
    ASSERT_TRUE(hostile.startPython(quorvex::test::sourcePath("tests/peers/hostile_http_peer.py")));
    const std::string hostileBase = "http://127.0.0.1:" + std::to_string(hostile.port());
    for (const std::string& url :
         {hostileBase + "/reset", hostileBase + "/cut", hostileBase + "/stall-body",
          peers.scriptedUrl("/cut?size=5000"), peers.scriptedTlsUrl("/cut?size=5000")}) {
        auto broken = HttpStream2::create();
        broken->setTimeout(1000);
        IHttpStream::Request request;
        request.url = url;
        broken->perform(request);
        const ZVErr error = broken->getError();
        EXPECT_EQ(ZVErr_NetworkError, error.code()) << url << " " << error.toString();
        EXPECT_EQ(0, broken->getHttpStatus()) << url;
        EXPECT_EQ(0u, broken->getResponseBody().size()) << url;
    }
}

TEST_F(HttpStream2Test, AbortFromAnotherThreadEndsTheRequestUntilReset) {
    peers.clearScripted();
    std::atomic<bool> arrived{false};
    std::thread aborter([this, &arrived] {
        // Once the stalled request has arrived; at the deadline anyway, so
        // that the request ends.
        arrived = quorvex::test::waitFor([this] { return !peers.scriptedLog().empty(); });
        stream->abort();
    });
    get(peers.scriptedUrl("/stall"));
    aborter.join();
    ASSERT_TRUE(arrived) << "the stalled request never reached the peer";
    EXPECT_EQ(ZVErr_Aborted, stream->getError().code());

    // Still aborted: at once, on top of the previous outcome.
    get(peers.scriptedUrl("/anything"));
    EXPECT_EQ(ZVErr_Aborted, stream->getError().code());
    EXPECT_EQ(1u, peers.scriptedLog().size());

    stream->reset();
    get(peers.scriptedUrl("/anything"));
    EXPECT_TRUE(stream->getError().ok());
    EXPECT_EQ("ok", text(stream->getResponseBody()));
}

// The method numbers of this interface: 0 GET, 1 POST, 2 HEAD; any other
// number is a GET.
TEST_F(HttpStream2Test, MethodNumbersAsThePeerSawThem) {
    struct Case {
        int method;
        const char* seen;
        const char* body;  // sent and expected back
    } cases[] = {
        {0, "GET", ""}, {1, "POST", "posted bytes"}, {2, "HEAD", ""}, {7, "GET", ""}, {1, "POST", ""}};
    for (const std::string& base : {peers.scriptedUrl(""), peers.scriptedTlsUrl("")}) {
        peers.clearScripted();
        for (const Case& c : cases) {
            IHttpStream::Request request;
            request.method = c.method;
            request.url = base + "/method";
            request.headers = {"X-Test: yes"};
            request.body.assign(c.body, c.body + strlen(c.body));
            stream->perform(request);
            EXPECT_TRUE(stream->getError().ok()) << stream->getError().toString();
            EXPECT_EQ(c.method == 2 ? "" : "ok", text(stream->getResponseBody()));
            stream->reset();
        }
        const std::vector<base::Variant> log = peers.scriptedLog();
        ASSERT_EQ(sizeof cases / sizeof cases[0], log.size());
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(cases[i].seen, log[i]["method"].string()) << base << " " << i;
            EXPECT_EQ(cases[i].body, log[i]["body"].string());
            EXPECT_EQ("yes", log[i]["headers"]["X-Test"].string());
            EXPECT_TRUE(log[i]["headers"]["Expect"].isNull());
            EXPECT_FALSE(log[i]["headers"]["Accept-Encoding"].isNull());
        }
    }
    stream->disableCompression();
    get(peers.scriptedUrl("/plain"));
    EXPECT_TRUE(peers.scriptedLog().back()["headers"]["Accept-Encoding"].isNull());
}

TEST_F(HttpStream2Test, ResponseHeadersInArrivalOrderWhateverTheLetterCase) {
    get(peers.scriptedUrl("/headers?X-Twice=first&X-Other=1&x-twice=second&X-Blank=%20%20spaced%09%20"));
    ASSERT_TRUE(stream->getError().ok());
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), stream->getResponseHeader("X-Twice"));
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), stream->getResponseHeader("x-TWICE"));
    EXPECT_EQ(std::vector<std::string>{"spaced"}, stream->getResponseHeader("X-Blank"));
    EXPECT_TRUE(stream->getResponseHeader("X-Missing").empty());
    stream->reset();
    EXPECT_TRUE(stream->getResponseHeader("X-Twice").empty());
}

// Failures below HTTP reach the outcome as the engine's codes beneath
// ZVErr_NetworkError.
TEST_F(HttpStream2Test, ConnectionFailuresCarryTheEngineCode) {
    peers.dns.set("nowhere.test", R"({"rcode":3})");
    uint16_t closedPort = 0;
    {
        quorvex::test::PeerProcess gone;
        ASSERT_TRUE(gone.startPython(quorvex::test::sourcePath("tests/peers/hostile_http_peer.py")));
        closedPort = gone.port();
    }
    get("http://127.0.0.1:" + std::to_string(closedPort) + "/");
    EXPECT_EQ(ZVErr_NetworkError, stream->getError().code());
    EXPECT_EQ(AS_CONNECTION_REFUSED, aseCode(stream->getError())) << stream->getError().toString();
    stream->reset();
    get("http://nowhere.test/");
    EXPECT_EQ(ZVErr_NetworkError, stream->getError().code());
    EXPECT_LT(aseCode(stream->getError()), -50) << stream->getError().toString();
    stream->reset();
    get("not a url");
    EXPECT_EQ(ZVErr_BadParameter, stream->getError().code()) << stream->getError().toString();
}

// Streams on several threads at once share the library's curl share handle
// (its DNS cache) and certificates.
TEST_F(HttpStream2Test, StreamsOnSeveralThreadsShareTheLibrary) {
    const std::string url = peers.nginxUrl("good.test", "/small.bin");
    std::vector<std::thread> threads;
    std::atomic<int> fetched{0};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            auto own = HttpStream2::create();
            IHttpStream::Request request;
            request.url = url;
            for (int i = 0; i < 4; ++i) {
                own->perform(request);
                if (own->getError().ok() && own->getResponseBody().size() == 1024) ++fetched;
                own->reset();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(12, fetched);
}

// With more descriptors open than select() can watch, every descriptor that
// the stream opens (its client's pipe, connection and curl's socket) lies
// above them, and requests go out on both schemes all the same.
TEST_F(HttpStream2Test, RequestsWithDescriptorsBeyondWhatSelectCanWatch) {
    // The peers run before: their pipes are the test's, not the stream's.
    const std::string urls[] = {peers.nginxUrl("good.test", "/small.bin"), peers.scriptedUrl("/plain")};
    test::DescriptorsAbove high(1100);
    if (!high.ok()) GTEST_SKIP() << "the descriptor limit cannot be raised above 1100";
    for (const std::string& url : urls) {
        get(url);
        EXPECT_TRUE(stream->getError().ok()) << url << " " << stream->getError().toString();
        EXPECT_EQ(200, stream->getHttpStatus()) << url;
        EXPECT_FALSE(stream->getResponseBody().empty()) << url;
        stream->reset();
    }
}

TEST_F(HttpStream2Test, PeerVerificationFlagZeroIsLoggedAndIgnored) {
    peers.lib.setSslPeerVerification(0);
    quorvex::test::ScopedRecordingSink log;
    get(peers.nginxUrl("wronghost.test", "/small.bin"));
    EXPECT_TRUE(stream->getError().contains(ZVErr_SSLUntrusted));
    EXPECT_NE(std::string::npos, log->joined(TRACE_SSL).find("sslPeerVerification is 0"));
}

}  // namespace
}  // namespace net
}  // namespace quorvex
