// Peer requests against the scripted HTTP peer, run on the calling thread
// and on a curl thread: what reaches the peer, and the one response event
// each request yields.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CurlMultiThread.h"
#include "PeerProcess.h"
#include "RecordingListener.h"
#include "TestPaths.h"
#include "TrelkError.h"
#include "TrelkHttpClient.h"
#include "TrelkInternal.h"
#include "Variant.h"

namespace quorvex {
namespace trelk {
namespace {

class TrelkHttpClientTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.startPython(test::sourcePath("tests/peers/scripted_http_peer.py")));
        base_ = "http://127.0.0.1:" + std::to_string(peer.port());
        TrelkInternal::getInstance()->addListener(&listener);
    }
    void TearDown() override {
        if (curl) freeOutstandingHttpRequests(curl.get());
        curl.reset();
        TrelkInternal::getInstance()->removeListener(&listener);
    }
    // Sends one request the way the parameter says and returns its event.
    std::string request(const std::string& url, bool isGet, const std::string& header,
                        const std::string& body, int64_t xid, int timeout = 10) {
        listener.take();
        if (GetParam()) {
            EXPECT_GT(sendHttpRequestAsync(curl.get(), url, header, body, xid, timeout, isGet, "agent/1"), 0);
            return listener.waitFor("http ", 20000);
        }
        sendHttpRequestSync(url, header, body, xid, timeout, isGet, "agent/1");
        const std::vector<std::string> events = listener.take();
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? "" : events[0];
    }
    // The peer's record of the last request.
    base::Variant lastRequest() {
        std::istringstream in(peer.command(R"({"op":"log"})"));
        const base::Variant log = base::Variant::fromJSON(in);
        const base::Variant& entries = log["log"];
        return entries.size() ? entries[entries.size() - 1] : base::Variant();
    }

    test::PeerProcess peer;
    std::string base_;
    RecordingListener listener;
    std::unique_ptr<net::CurlMultiThread> curl =
        std::make_unique<net::CurlMultiThread>(&THREAD_TRELK_CURL_MULTI);
};

TEST_P(TrelkHttpClientTest, WhatReachesThePeer) {
    const struct {
        const char* name;
        std::string path;
        bool isGet;
        std::string header;
        std::string body;
        std::string method;
        std::string sentBody;
        std::string contentLength;
    } cases[] = {
        {"post with a body", "/m", false, "", "a=b&c", "POST", "a=b&c", "5"},
        {"empty post", "/m", false, "", "", "POST", "", "0"},
        {"get never sends the body", "/m", true, "", "ignored", "GET", "", ""},
        {"caller's header lines", "/m", true, "X-Pair: a\r\nX-Other: b c\n", "", "GET", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string event = request(base_ + c.path, c.isGet, c.header, c.body, 3);
        EXPECT_EQ(event.substr(0, event.find(' ', 7)), "http 3 200");
        const base::Variant sent = lastRequest();
        EXPECT_EQ(sent["method"].string(), c.method);
        EXPECT_EQ(sent["body"].string(), c.sentBody);
        EXPECT_EQ(sent["headers"]["Content-Type"].string(), "text/plain; charset=utf-8");
        EXPECT_EQ(sent["headers"]["User-Agent"].string(), "agent/1");
        EXPECT_EQ(sent["headers"]["Content-Length"].string(), c.contentLength);
        if (!c.header.empty()) {
            EXPECT_EQ(sent["headers"]["X-Pair"].string(), "a");
            EXPECT_EQ(sent["headers"]["X-Other"].string(), "b c");
        }
    }
}

TEST_P(TrelkHttpClientTest, Answers) {
    const struct {
        const char* name;
        std::string url;
        int timeout;
        std::string status;
        std::string bodyStart;
    } cases[] = {
        {"404 with its body", base_ + "/status/404?body=nope", 10, "404", "nope"},
        {"nothing listens", "http://127.0.0.1:1/", 10, "0", "error "},
        {"stalled peer", base_ + "/stall", 1, "0", "error Timeout was reached"},
        {"answer over the size limit",
         base_ + "/pattern?size=" + std::to_string(TrelkHttpClient::kMaxResponseBody + 1), 10, "0", "error "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string event = request(c.url, true, "", "", 11, c.timeout);
        ASSERT_FALSE(event.empty());
        EXPECT_EQ(event.substr(0, event.find(' ', 8)), "http 11 " + c.status);
        const std::string headers =
            event.substr(event.find('\n') + 1, event.rfind('\n') - event.find('\n') - 1);
        const std::string body = event.substr(event.rfind('\n') + 1);
        EXPECT_EQ(body.substr(0, c.bodyStart.size()), c.bodyStart);
        if (c.status == "0") {
            EXPECT_EQ(headers, "") << "a failure has no header lines";
        }
        if (c.status == "404") {
            EXPECT_NE(headers.find("Content-Length: 4\r\n"), std::string::npos);
            EXPECT_EQ(headers.find("HTTP/1."), std::string::npos) << "no status line";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SyncAndAsync, TrelkHttpClientTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Async" : "Sync";
                         });

class TrelkHttpClientAsyncTest : public TrelkHttpClientTest {};

TEST_P(TrelkHttpClientAsyncTest, DuplicateXidsAreEachAnswered) {
    for (int i = 0; i < 2; ++i)
        EXPECT_GT(sendHttpRequestAsync(curl.get(), base_ + "/slow?ms=50", "", "", 5, 10, true, ""), 0);
    ASSERT_TRUE(listener.waitCount(2, 20000));
    for (const std::string& line : listener.take()) EXPECT_EQ(line.substr(0, 11), "http 5 200 ");
}

TEST_P(TrelkHttpClientAsyncTest, OutstandingRequestsAreCancelledAtShutdown) {
    EXPECT_GT(sendHttpRequestAsync(curl.get(), base_ + "/hold", "", "", 6, 30, true, ""), 0);
    freeOutstandingHttpRequests(curl.get());
    peer.command(R"({"op":"release"})");
    EXPECT_EQ(listener.waitFor("http", 300), "") << "no event for a request freed at shutdown";
    // A later request is reported again.
    EXPECT_GT(sendHttpRequestAsync(curl.get(), base_ + "/m", "", "", 7, 10, true, ""), 0);
    EXPECT_NE(listener.waitFor("http 7 200", 20000), "");
}

INSTANTIATE_TEST_SUITE_P(Async, TrelkHttpClientAsyncTest, ::testing::Values(true));

TEST(TrelkHttpClientHeaders, HeaderLinesAreChecked) {
    const struct {
        std::string text;
        bool ok;
        std::vector<std::string> lines;
    } cases[] = {
        {"", true, {}},
        {"A: 1\r\nB: 2", true, {"A: 1", "B: 2"}},
        {"A: 1\n\nB:2\n", true, {"A: 1", "B:2"}},
        {"A: 1\rInjected: x", false, {}},
        {std::string("A: 1\0B: 2", 9), false, {}},
        {"no colon", false, {}},
        {": no name", false, {}},
        {"Bad Name: x", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        EXPECT_EQ(TrelkHttpClient::headerLines(c.text, lines), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(lines, c.lines);
        }
    }
}

TEST(TrelkHttpClientHeaders, RequestsNeedAnInitialisedCore) {
    TrelkInternal core;
    RecordingListener listener;
    core.addListener(&listener);
    EXPECT_EQ(core.SendTrelkHttpRequest("http://127.0.0.1:1/", true, 1, 1, "", ""), TrelkError_BadCall);
    EXPECT_TRUE(listener.take().empty());
    EXPECT_EQ(getUserAgent(nullptr), "") << "no text before the core library is attached";
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
