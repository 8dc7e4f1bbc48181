#include <gtest/gtest.h>

#include <sstream>

#include "InstrumentationSender.h"
#include "InstrumentationTestSupport.h"
#include "JsonText.h"
#include "PeerProcess.h"
#include "TestPaths.h"

namespace quorvex {
namespace zoklog {
namespace test {
namespace {

using base::Variant;
using quorvex::test::PeerProcess;
using quorvex::test::ScopedRecordingSink;

using quorvex::test::parseJson;

// Batches posted to the instrumentation sink peer.
class InstrumentationDeliveryTest : public InstrumentationFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(sink.startPython(quorvex::test::sourcePath("tests/peers/instrumentation_sink.py")));
        base_ = "http://127.0.0.1:" + std::to_string(sink.port());
    }
    // The requests the sink recorded once it has count of them.
    Variant received(size_t count) {
        const Variant waited = parseJson(
            sink.command(R"({"op":"wait","count":)" + std::to_string(count) + R"(,"timeout":20})", 30000));
        EXPECT_EQ(static_cast<int64_t>(count), waited["count"].integer());
        return parseJson(sink.command(R"({"op":"log"})"))["log"];
    }
    void mode(const std::string& command) { ASSERT_EQ(R"({"ok": true})", sink.command(command)); }
    static std::string header(const Variant& request, const std::string& name) {
        for (const Variant& field : request["headers"].array())
            if (field[0].string() == name) return field[1].string();
        return std::string();
    }
    static std::string failures(const quorvex::test::RecordingSink& log) {
        std::string all;
        for (const std::string& text : log.texts(TRACE_INSTRUMENTATION))
            if (text.find("POST FAILED") != std::string::npos) all += text + "\n";
        return all;
    }

    PeerProcess sink;
    std::string base_;
    std::unique_ptr<ApplicationStandIn> application;
};

TEST_F(InstrumentationDeliveryTest, TheBatchIsPostedAsItIsLogged) {
    ScopedRecordingSink log;
    Settings::postUrl = base_ + "/inst?sig=secret";
    Settings::throttleEvents = 0;
    auto listener = std::make_shared<RecordingListener>();
    Instrumentation::addListener(listener);
    Instrumentation::start();
    for (int i = 0; i < 501; ++i) Instrumentation::event("media.open/" + std::to_string(i), Variant());
    const Variant requests = received(1);
    const Variant& request = requests[0];
    EXPECT_EQ("POST", request["method"].string());
    EXPECT_EQ("/inst?sig=secret", request["path"].string());
    EXPECT_EQ("application/json", header(request, "Content-Type"));
    const std::vector<std::string> logged = batches(*log);
    ASSERT_EQ(1u, logged.size()) << "501 records leave before the time limit";
    EXPECT_EQ(logged[0], request["body"].string());
    std::string expected;
    for (const std::string& record : listener->texts()) expected += (expected.empty() ? "[" : ",") + record;
    EXPECT_EQ(expected + "]", request["body"].string()) << "an array of the records the listeners saw";
}

TEST_F(InstrumentationDeliveryTest, TheEnvelopeGoesToTheUrlWithTheEsn) {
    struct Case {
        const char* esn;
        const char* path;
    };
    for (const Case& c : {Case{"ESN-0042", "/log/ESN-0042"}, Case{"", "/log/"}}) {
        SCOPED_TRACE(c.esn);
        ScopedRecordingSink log;
        Instrumentation::resetAfterShutdown();
        application.reset(new ApplicationStandIn(c.esn));
        Settings::postUrl = base_ + "/log";
        Settings::vlqPost = true;
        Instrumentation::start();
        const int64_t before = static_cast<int64_t>(base::Time::now().ms());
        Instrumentation::event("zelp.request", Variant(Variant::StringMap{{"say", "\"quoted\""}}));
        settle();
        Instrumentation::control(Instrumentation::Event::Flush);
        Instrumentation::shutdown();
        const Variant requests = received(1);
        EXPECT_EQ(c.path, requests[0]["path"].string());
        const Variant envelope = parseJson(requests[0]["body"].string());
        ASSERT_EQ(1u, envelope.size());
        const Variant& entry = envelope[0];
        EXPECT_EQ((std::vector<std::string>{"clientTimeAsMillis", "context", "logLevel", "message"}), [&] {
            std::vector<std::string> keys;
            for (const auto& key : entry.map()) keys.push_back(key.first);
            return keys;
        }());
        EXPECT_GE(entry["clientTimeAsMillis"].integer(), before);
        EXPECT_EQ("zoka.instrumentation", entry["context"].string());
        EXPECT_EQ("info", entry["logLevel"].string());
        ASSERT_EQ(1u, batches(*log).size());
        EXPECT_EQ(batches(*log)[0], entry["message"].string());
        sink.command(R"({"op":"clear"})");
        application.reset();
    }
}

TEST_F(InstrumentationDeliveryTest, AFailedPostIsRetriedOnceThenReportedWithoutItsQuery) {
    struct Case {
        const char* what;
        const char* mode;
        size_t requests;    // that reach the sink
        const char* error;  // in the report, empty when the retry succeeds
    };
    const Case cases[] = {
        {"one 500 then success", R"({"op":"mode","mode":"status","status":500,"count":1})", 2, ""},
        {"503 twice", R"({"op":"mode","mode":"status","status":503})", 2, "status 503"},
        {"refused twice", R"({"op":"mode","mode":"refuse"})", 0, "connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedRecordingSink log;
        Instrumentation::resetAfterShutdown();
        mode(c.mode);
        Settings::postUrl = base_ + "/inst?token=abc#frag";
        Instrumentation::start();
        Instrumentation::event("e", Variant());
        settle();
        Instrumentation::control(Instrumentation::Event::Flush);
        Instrumentation::shutdown();  // waits for the sender
        mode(R"({"op":"mode","mode":"ok"})");
        if (c.requests > 0) {
            EXPECT_EQ(c.requests, received(c.requests).size());
        }
        const std::string reported = failures(*log);
        if (*c.error == '\0') {
            EXPECT_EQ("", reported);
        } else {
            const std::string size = std::to_string(batches(*log).at(0).size());
            EXPECT_NE(std::string::npos, reported.find("INSTRUMENTATION POST FAILED: " + base_ + "/inst (" +
                                                       size + " bytes): " + c.error))
                << reported;
            EXPECT_EQ(std::string::npos, reported.find("token")) << reported;
        }
        sink.command(R"({"op":"clear"})");
    }
}

TEST_F(InstrumentationDeliveryTest, AStalledPeerNeitherHoldsUpTheCollectorNorLosesTheBatch) {
    ScopedRecordingSink log;
    mode(R"({"op":"mode","mode":"stall","count":1})");
    Settings::postUrl = base_ + "/inst";
    auto listener = std::make_shared<RecordingListener>();
    Instrumentation::addListener(listener);
    Instrumentation::start();
    Instrumentation::event("first", Variant());
    ASSERT_TRUE(listener->waitFor(1));
    Instrumentation::control(Instrumentation::Event::Flush);
    received(1);  // the stalled one
    const base::Stopwatch watch;
    Instrumentation::event("second", Variant());
    ASSERT_TRUE(listener->waitFor(2));
    Instrumentation::control(Instrumentation::Event::Flush);
    ASSERT_TRUE(eventually([&] { return batches(*log).size() == 2; }));
    EXPECT_LT(watch.elapsed(), 2000.0) << "the collector went on while the post waited";
    const Variant requests = received(3);
    EXPECT_GE(watch.elapsed(), 4000.0) << "the stalled attempt waited for its answer";
    EXPECT_EQ(requests[0]["body"], requests[1]["body"]) << "the retry carries the same batch";
    EXPECT_NE(std::string::npos, requests[2]["body"].string().find("second"));
    EXPECT_EQ("", failures(*log));
}

TEST_F(InstrumentationDeliveryTest, ShutdownPostsTheLastBatch) {
    Settings::postUrl = base_ + "/inst";
    Instrumentation::start();
    for (int i = 0; i < 3; ++i) Instrumentation::event("last", Variant());
    Instrumentation::shutdown();
    const Variant requests = received(1);
    EXPECT_EQ(3u, parseJson(requests[0]["body"].string()).size());
}

TEST_F(InstrumentationDeliveryTest, AnHttpsAddressIsNeverPostedInClear) {
    // The sender speaks no TLS: the batch must not reach the plain sink
    // listening where the https address points.
    ScopedRecordingSink log;
    Settings::postUrl = "https://127.0.0.1:" + std::to_string(sink.port()) + "/inst";
    Instrumentation::start();
    Instrumentation::event("secret", Variant());
    Instrumentation::shutdown();
    EXPECT_EQ(0u, parseJson(sink.command(R"({"op":"log"})"))["log"].size());
    EXPECT_NE(std::string::npos, failures(*log).find("not an http address")) << failures(*log);
}

}  // namespace
}  // namespace test
}  // namespace zoklog
}  // namespace quorvex
