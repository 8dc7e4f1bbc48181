#include <gtest/gtest.h>

#include <sstream>

#include "MainObjectFixture.h"
#include "TestPaths.h"
#include "VelmarBridgeRequest.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::Variant;

class VelmarBridgeRequestTest : public MainObjectTest {
protected:
    void SetUp() override {
        MainObjectTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(peer.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py")));
        site = "http://127.0.0.1:" + std::to_string(peer.port());
    }

    void start(int id, const std::string& path, Variant more = Variant(Variant::StringMap())) {
        more["id"] = id;
        more["url"] = site + path;
        call("startRequest", more);
    }
    // The "requestFinished" data for the id since message number from.
    std::vector<Variant> finished(int id, size_t from = 0) const {
        std::vector<Variant> found;
        for (const Variant& data : events("requestFinished", from))
            if (data["id"].integer() == id) found.push_back(data);
        return found;
    }
    Variant waitFinished(int id, size_t from = 0) {
        quorvex::test::waitFor([&] { return !finished(id, from).empty(); });
        std::vector<Variant> found = finished(id, from);
        return found.empty() ? Variant() : found.front();
    }
    // What the peer received.
    Variant peerLog() {
        std::istringstream in(peer.command("{\"op\": \"log\"}"));
        return Variant::fromJSON(in)["log"];
    }

    quorvex::test::PeerProcess peer;
    std::string site;
};

TEST_F(VelmarBridgeRequestTest, LoadFlagsOfTheFourKinds) {
    EXPECT_EQ(12u, VelmarBridgeRequest::loadFlags(false, false));
    EXPECT_EQ(13u, VelmarBridgeRequest::loadFlags(true, false));
    EXPECT_EQ(20u, VelmarBridgeRequest::loadFlags(false, true));
    EXPECT_EQ(29u, VelmarBridgeRequest::loadFlags(true, true));
}

TEST_F(VelmarBridgeRequestTest, ADataRequestReportsItsAnswer) {
    start(1, "/headers?X-Zeta=1&X-Alpha=2&X-Mid=3");
    const Variant data = waitFinished(1);
    ASSERT_FALSE(data.isNull());
    EXPECT_EQ(200, data["statusCode"].integer());
    // Kind 1: the transfer ended with an HTTP answer.
    EXPECT_EQ(1, data["errorcode"].integer());
    EXPECT_EQ(2, data["errorgroup"].integer());
    EXPECT_EQ("network", data["state"].string());
    EXPECT_EQ("ok", std::string(reinterpret_cast<const char*>(data["data"].dataBuffer().data()),
                                data["data"].dataBuffer().size()));
    EXPECT_EQ(2, data["size"].integer());
    EXPECT_EQ(site + "/headers?X-Zeta=1&X-Alpha=2&X-Mid=3", data["url"].string());
    EXPECT_EQ(Variant::Type::Double, data["duration"].type());
    EXPECT_FALSE(data.map().count("exception"));
    // Headers as text lines in the order they came.
    std::vector<std::string> ours;
    for (const Variant& line : data["headers"].array())
        if (line.string().rfind("X-", 0) == 0) ours.push_back(line.string());
    EXPECT_EQ((std::vector<std::string>{"X-Zeta: 1", "X-Alpha: 2", "X-Mid: 3"}), ours);
    EXPECT_EQ(0u, bridge->requestCount()) << "the id is forgotten once reported";
}

TEST_F(VelmarBridgeRequestTest, ASecondRequestFromTheMemoryCacheSaysSo) {
    const std::string path = "/headers?Cache-Control=max-age%3D600";
    start(1, path);
    ASSERT_EQ("network", waitFinished(1)["state"].string());
    const size_t from = recorder->writeCount();
    start(2, path);
    EXPECT_EQ("memory", waitFinished(2, from)["state"].string());
}

TEST_F(VelmarBridgeRequestTest, ASynchronousRequestReportsBeforeTheCallReturns) {
    const bool reported = onUi([&] {
        Variant request(Variant::StringMap{{"object", "zoka.velmar"},
                                           {"method", "startRequest"},
                                           {"url", site + "/slow?ms=100"},
                                           {"id", 7},
                                           {"async", false}});
        application.load()->zeq()->postRequest(zeq::Request(request, 1));
        return !finished(7).empty();
    });
    EXPECT_TRUE(reported);
    ASSERT_EQ(1u, finished(7).size());
    EXPECT_EQ(200, finished(7)[0]["statusCode"].integer());
}

TEST_F(VelmarBridgeRequestTest, MethodAndHeadersAsTheScriptGaveThem) {
    start(1, "/echo",
          Variant(Variant::StringMap{
              {"requestMethod", "post"},
              {"headers", Variant(Variant::StringMap{{"Accept", "first/one"}, {"accept", "second/one"}})},
          }));
    ASSERT_FALSE(waitFinished(1).isNull());
    start(2, "/posted", Variant(Variant::StringMap{{"requestMethod", "POST"}, {"body", "a=1&b=2"}}));
    ASSERT_FALSE(waitFinished(2).isNull());
    start(3, "/head", Variant(Variant::StringMap{{"requestMethod", "HEAD"}}));
    ASSERT_FALSE(waitFinished(3).isNull());

    std::map<std::string, Variant> byPath;
    const Variant log = peerLog();
    for (const Variant& entry : log.array()) byPath[entry["path"].string()] = entry;
    EXPECT_EQ("GET", byPath["/echo"]["method"].string()) << "the method name compares case-sensitively";
    std::vector<std::string> accepts;
    for (const auto& header : byPath["/echo"]["headers"].map())
        if (strcasecmp(header.first.c_str(), "Accept") == 0) accepts.push_back(header.second.string());
    EXPECT_EQ(std::vector<std::string>{"second/one"}, accepts) << "one header, the name sorting last wins";
    EXPECT_EQ("POST", byPath["/posted"]["method"].string());
    EXPECT_EQ("a=1&b=2", byPath["/posted"]["body"].string());
    EXPECT_EQ("HEAD", byPath["/head"]["method"].string());
}

TEST_F(VelmarBridgeRequestTest, StoppedReplacedAndResetRequestsStaySilent) {
    // Each its own URL: a request for a resource whose fetch has just
    // completed is answered at once from it.
    start(1, "/slow?ms=301");
    call("stopRequest", Variant(Variant::StringMap{{"id", 1}}));
    // The id is reused at once: only the newer request may report under it.
    start(2, "/slow?ms=302");
    start(2, "/status/204");
    ASSERT_FALSE(waitFinished(2).isNull());
    start(3, "/slow?ms=303");
    onUi([&] { bridge->reset(); });
    EXPECT_EQ(0u, bridge->requestCount());
    // Something that reports afterwards shows the earlier answers had time.
    start(4, "/slow?ms=500");
    ASSERT_FALSE(waitFinished(4).isNull());
    pause(100);
    EXPECT_TRUE(finished(1).empty()) << "stopRequest did not silence the request";
    ASSERT_EQ(1u, finished(2).size()) << "the replaced request reported under the reused id";
    EXPECT_EQ(204, finished(2)[0]["statusCode"].integer());
    EXPECT_TRUE(finished(3).empty()) << "a request reported after reset";
}

TEST_F(VelmarBridgeRequestTest, ErrorsAndRedirects) {
    start(1, "/status/404");
    const Variant missing = waitFinished(1);
    EXPECT_EQ(404, missing["statusCode"].integer());
    start(2, "/hops/2");
    const Variant moved = waitFinished(2);
    EXPECT_EQ(200, moved["statusCode"].integer());
    EXPECT_EQ(site + "/hops/0", moved["finalURL"].string());
    EXPECT_EQ(site + "/hops/2", moved["url"].string());
    // Nothing listens on port 1 of the loopback.
    call("startRequest", Variant(Variant::StringMap{{"id", 3}, {"url", "http://127.0.0.1:1/"}}));
    const Variant refused = waitFinished(3);
    EXPECT_EQ(6, refused["errorcode"].integer()) << "a connect error";
    EXPECT_EQ(3, refused["errorgroup"].integer());
}

TEST_F(VelmarBridgeRequestTest, EvalRequestsRunTheirScript) {
    onUi([&] {
        engine().load("");
        engine().start();
    });
    // The peer's body is "ok": a missing name until the page defines it.
    start(1, "/headers?Content-Type=application/javascript", Variant(Variant::StringMap{{"eval", true}}));
    const Variant thrown = waitFinished(1);
    ASSERT_FALSE(thrown.isNull());
    EXPECT_FALSE(thrown["exception"].isNull());
    EXPECT_FALSE(thrown.map().count("data"));
    EXPECT_FALSE(thrown.map().count("size"));

    eval("var ok = 1;");
    start(2, "/headers?Content-Type=application/javascript&n=2", Variant(Variant::StringMap{{"eval", true}}));
    const Variant ran = waitFinished(2);
    ASSERT_TRUE(ran.map().count("exception"));
    EXPECT_TRUE(ran["exception"].isNull());

    // An answer with no program (an HTTP error) runs nothing and carries
    // neither an exception nor data.
    start(3, "/status/404", Variant(Variant::StringMap{{"eval", true}}));
    const Variant failed = waitFinished(3);
    EXPECT_EQ(404, failed["statusCode"].integer());
    EXPECT_FALSE(failed.map().count("exception"));
    EXPECT_FALSE(failed.map().count("data"));
}

TEST(VelmarBridgeLogging, SecretHeadersAreRedacted) {
    EXPECT_EQ("Cookie: (redacted)", VelmarBridge::loggableHeader("Cookie", "session=abc"));
    EXPECT_EQ("set-cookie: (redacted)", VelmarBridge::loggableHeader("set-cookie", "a=b"));
    EXPECT_EQ("AUTHORIZATION: (redacted)", VelmarBridge::loggableHeader("AUTHORIZATION", "Basic eA=="));
    EXPECT_EQ("Accept: text/plain", VelmarBridge::loggableHeader("Accept", "text/plain"));
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
