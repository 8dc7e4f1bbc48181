// What the debugger object reports to a debugging client on a second hub
// connection: log records (filtered, only while debugging is on),
// instrumentation (only with profiling on), the resource cache's requests
// against a real nginx (secrets in headers never shown), location and scene
// changes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base64.h"
#include "DebuggerBridge.h"
#include "Instrumentation.h"
#include "Log.h"
#include "PeerProcess.h"
#include "ResourceCache.h"
#include "ResourceTestRequest.h"
#include "Screen.h"
#include "TestPaths.h"
#include "TraceArea.h"
#include "VelmarBridge.h"
#include "Widget.h"
#include "bridges/ScriptValues.h"
#include "debugger/DebuggerClientFixture.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using base::Variant;

using test::members;

// Long enough for anything the debugger would send to have arrived.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

void logRecord(const base::TraceArea& area, int level, const std::string& text,
               const std::string& tagValue = std::string()) {
    base::Log::Message message(area, level, std::string());
    message.text = text;
    if (!tagValue.empty()) message.setTag("origin", tagValue);
    message.send();
}

class DebuggerNotificationsTest : public test::DebuggerClientTest {
protected:
    std::function<bool(const Variant&)> withMessage(const std::string& text) const {
        return [text](const Variant& data) { return data["message"].string() == text; };
    }
    std::function<bool(const Variant&)> forRequest(int32_t id, const char* type) const {
        return [id, type](const Variant& data) {
            return data["request"].integer() == id && data["type"].string() == type;
        };
    }
};

TEST_F(DebuggerNotificationsTest, LogRecordsReachTheClientFilteredAndOnlyWhileDebuggingIsOn) {
    size_t from = recorder->writeCount();
    logRecord(TRACE_UI_ENGINE, base::Log::Error, "before debugging");
    ASSERT_FALSE(request("enableDebug").isNull());
    ASSERT_FALSE(waitForDebuggerEvent("EnableDebugResponse", from).isNull());

    const struct {
        const base::TraceArea& area;
        int level;
        const char* text;
        bool forwarded;
        const char* levelName;  // null: no "level"
    } cases[] = {
        {TRACE_UI_SCRIPT, base::Log::Trace, "script trace", true, "trace"},
        {TRACE_UI_ENGINE, base::Log::Info, "engine info", false, nullptr},
        {TRACE_UI_ENGINE, base::Log::Warn, "engine warn", true, "warn"},
        {TRACE_UI_ENGINE, base::Log::Fatal, "engine fatal", true, "fatal"},
        {TRACE_UI_SCRIPT, 35, "script odd level", true, nullptr},
        {TRACE_UI_SCRIPT, base::Log::Error, "", false, nullptr},
    };
    from = recorder->writeCount();
    for (const auto& c : cases) logRecord(c.area, c.level, c.text, "table");
    // Events go out in posting order: once the last record is there, every
    // earlier accepted one is too.
    logRecord(TRACE_UI_ENGINE, base::Log::Warn, "fence");
    ASSERT_FALSE(waitForDebuggerEvent("LogEvent", from, withMessage("fence")).isNull());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<Variant> found = debuggerEvents("LogEvent", from, [&](const Variant& data) {
            return data["message"].string() == c.text && data["tags"]["origin"].string() == "table";
        });
        ASSERT_EQ(c.forwarded ? 1u : 0u, found.size());
        if (!c.forwarded) continue;
        const Variant& event = found.front();
        EXPECT_EQ(c.area.name, event["traceArea"].string());
        EXPECT_EQ(Variant::Type::Integer, event["heap"].type());
        if (c.levelName)
            EXPECT_EQ(c.levelName, event["level"].string());
        else
            EXPECT_TRUE(event["level"].isNull());
    }
    EXPECT_TRUE(debuggerEvents("LogEvent", 0, withMessage("before debugging")).empty());

    // Twice on, once off: still on.
    request("enableDebug");
    request("disableDebug");
    from = recorder->writeCount();
    logRecord(TRACE_UI_ENGINE, base::Log::Warn, "still on");
    EXPECT_FALSE(waitForDebuggerEvent("LogEvent", from, withMessage("still on")).isNull());

    request("disableDebug");
    from = recorder->writeCount();
    logRecord(TRACE_UI_ENGINE, base::Log::Error, "after debugging");
    settle();
    EXPECT_TRUE(debuggerEvents("LogEvent", from, withMessage("after debugging")).empty());
}

TEST_F(DebuggerNotificationsTest, InstrumentationEventsOnlyWhileProfilingAndDebugging) {
    auto named = [](const std::string& name) {
        return [name](const Variant& data) {
            return data["instrumentation"].toString().find(name) != std::string::npos;
        };
    };
    size_t from = recorder->writeCount();
    request("enableProfile");
    zoklog::Instrumentation::event("dbgtestProfileOnly", members({{"step", 1}}));
    settle();
    EXPECT_TRUE(debuggerEvents("InstrumentationEvent", from, named("dbgtestProfileOnly")).empty())
        << "profiling without debugging reports nothing";

    request("enableDebug");
    from = recorder->writeCount();
    zoklog::Instrumentation::event("dbgtestBoth", members({{"step", 2}}));
    const Variant event = waitForDebuggerEvent("InstrumentationEvent", from, named("dbgtestBoth"));
    ASSERT_FALSE(event.isNull());
    EXPECT_EQ(Variant::Type::Integer, event["heapJS"].type());
    EXPECT_NE(std::string::npos, event["instrumentation"].toString().find("\"step\":2"));

    request("disableProfile");
    from = recorder->writeCount();
    zoklog::Instrumentation::event("dbgtestDebugOnly", members({{"step", 3}}));
    settle();
    EXPECT_TRUE(debuggerEvents("InstrumentationEvent", from, named("dbgtestDebugOnly")).empty());
    request("disableDebug");
}

// A POST with a body, for the "begin" event's operation and data.
class PostRequest : public test::RecordingResourceRequest {
public:
    PostRequest(const std::string& url, const std::string& text) : RecordingResourceRequest(url) {
        body = base::DataBuffer(text);
    }
    int32_t operation() const override { return 1; }
};

class DebuggerNetworkEventsTest : public DebuggerNotificationsTest {
protected:
    void SetUp() override {
        DebuggerNotificationsTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                                      {"--size", "16", "--small", "16", "--ui-site"}));
        site = "http://127.0.0.1:" + std::to_string(nginx.port());
    }

    std::shared_ptr<test::RecordingResourceRequest> fetch(
        const std::shared_ptr<test::RecordingResourceRequest>& resource, uint32_t flags = 0) {
        ResourceCache::instance()->load(resource, flags);
        EXPECT_TRUE(resource->waitFinished());
        return resource;
    }
    std::shared_ptr<test::RecordingResourceRequest> fetch(const std::string& url, uint32_t flags = 0) {
        return fetch(std::make_shared<test::RecordingResourceRequest>(url), flags);
    }

    quorvex::test::PeerProcess nginx;
    std::string site;
};

TEST_F(DebuggerNetworkEventsTest, BeginAndEndFollowTheRequestWithSecretsRedacted) {
    size_t from = recorder->writeCount();
    request("enableNetwork");
    // The first fetch also leaves the site's cookies in the jar.
    auto quiet = fetch(site + "/site/data.json", ResourceCache::BypassMemory);
    settle();
    EXPECT_TRUE(debuggerEvents("NetworkEvent", from, forRequest(quiet->id, "begin")).empty())
        << "network events need debugging on as well";

    request("enableDebug");
    from = recorder->writeCount();
    auto plain = std::make_shared<test::RecordingResourceRequest>(site + "/site/data.json");
    plain->headers["Authorization"] = "Basic c2VjcmV0";
    plain->headers["X-Probe"] = "visible";
    fetch(plain, ResourceCache::BypassMemory);

    const Variant begin = waitForDebuggerEvent("NetworkEvent", from, forRequest(plain->id, "begin"));
    ASSERT_FALSE(begin.isNull());
    EXPECT_EQ(site + "/site/data.json", begin["url"].string());
    EXPECT_EQ("GET", begin["operation"].string());
    EXPECT_TRUE(begin["data"].dataBuffer().empty());
    EXPECT_EQ("(redacted)", begin["headers"]["Authorization"].string());
    EXPECT_EQ("(redacted)", begin["headers"]["Cookie"].string()) << "the jar's cookies went out";
    EXPECT_EQ("visible", begin["headers"]["X-Probe"].string());
    EXPECT_EQ(Variant::Type::Integer, begin["now"].type());
    EXPECT_EQ(Variant::Type::String, begin["location"].type());
    EXPECT_EQ(std::string::npos, begin.toString().find("c2VjcmV0"));
    EXPECT_EQ(std::string::npos, begin.toString().find("s1"));

    const Variant end = waitForDebuggerEvent("NetworkEvent", from, forRequest(plain->id, "end"));
    ASSERT_FALSE(end.isNull());
    const std::shared_ptr<ResourceResponse> response = plain->last().response;
    ASSERT_TRUE(response);
    EXPECT_EQ(200, end["status"].integer());
    EXPECT_EQ("network", end["state"].string());
    EXPECT_EQ("data", end["kind"].string());
    EXPECT_TRUE(end["error"].isNull());
    EXPECT_EQ(response->data.size(), end["downloaded"].integer());
    EXPECT_EQ(base::Base64::encode(response->data.toString()), end["data"].string());
    // Every response header in the order received, secrets replaced.
    std::vector<std::string> expected;
    for (const auto& header : response->headers)
        expected.push_back(header.first + ": " +
                           (VelmarBridge::secretHeader(header.first) ? "(redacted)" : header.second));
    std::vector<std::string> reported;
    for (const Variant& line : end["headers"].array()) reported.push_back(line.string());
    EXPECT_EQ(expected, reported);
    EXPECT_NE(reported.end(), std::find(reported.begin(), reported.end(), "Set-Cookie: (redacted)"));
    EXPECT_EQ(std::string::npos, end["headers"].toString().find("session=s1"));

    // A response the memory cache keeps serves the same URL again.
    from = recorder->writeCount();
    auto first = fetch(site + "/site/data.json?again");
    auto cached = fetch(site + "/site/data.json?again");
    ASSERT_EQ(ResourceSourceNetwork, first->last().source);
    ASSERT_EQ(ResourceSourceMemory, cached->last().source);
    EXPECT_FALSE(waitForDebuggerEvent("NetworkEvent", from, forRequest(cached->id, "begin")).isNull());
    EXPECT_EQ("memory",
              waitForDebuggerEvent("NetworkEvent", from, forRequest(cached->id, "end"))["state"].string());

    // A script response reports its code.
    auto script =
        fetch(std::make_shared<test::RecordingResourceRequest>(site + "/site/app.js", ResourceTypeScript),
              ResourceCache::BypassMemory);
    const Variant scriptEnd = waitForDebuggerEvent("NetworkEvent", from, forRequest(script->id, "end"));
    EXPECT_EQ("script", scriptEnd["kind"].string());
    std::string code;
    for (int i = 0; i < 200; ++i) code += "var answer = 42;\n";
    EXPECT_EQ(base::Base64::encode(code), scriptEnd["data"].string());
    request("disableDebug");
    request("disableNetwork");
}

TEST_F(DebuggerNetworkEventsTest, PostBodiesAndNetworkErrorsAreReported) {
    request("enableDebug");
    request("enableNetwork");
    size_t from = recorder->writeCount();
    auto post = std::make_shared<PostRequest>(site + "/small.bin", "a=1&b=2");
    fetch(post, ResourceCache::BypassMemory);
    const Variant begin = waitForDebuggerEvent("NetworkEvent", from, forRequest(post->id, "begin"));
    EXPECT_EQ("POST", begin["operation"].string());
    EXPECT_EQ(base::Base64::encode("a=1&b=2"), begin["data"].dataBuffer().toString());

    // Nothing listens on port 9: a connection error, named.
    auto refused = fetch("http://127.0.0.1:9/nothing.json", ResourceCache::BypassMemory);
    const Variant end = waitForDebuggerEvent("NetworkEvent", from, forRequest(refused->id, "end"));
    ASSERT_FALSE(end.isNull());
    EXPECT_EQ(ConnectError, end["error"]["code"].integer());
    EXPECT_EQ("ConnectError", end["error"]["string"].string());

    request("disableNetwork");
    from = recorder->writeCount();
    auto after = fetch(site + "/small.bin", ResourceCache::BypassMemory);
    settle();
    EXPECT_TRUE(debuggerEvents("NetworkEvent", from, forRequest(after->id, "begin")).empty());
    request("disableDebug");
}

TEST(DebuggerNetworkErrorNames, EveryCodeHasItsNameAndTheRestAreUnknown) {
    const struct {
        int32_t code;
        const char* name;
    } cases[] = {{0, "Pending"},        {1, "HttpError"},           {2, "NotSecureError"},
                 {7, "TimeoutError"},   {10, "SslCaCertFileError"}, {13, "RecvError"},
                 {14, "unknown error"}, {15, "unknown error"},      {16, "NetworkError"},
                 {17, "unknown error"}, {-1, "unknown error"}};
    for (const auto& c : cases) EXPECT_STREQ(c.name, DebuggerBridge::networkErrorName(c.code)) << c.code;
}

TEST_F(DebuggerNotificationsTest, LocationAndSceneChangesReachTheClientWhileDebugging) {
    const std::string pages = folder.path() + "/pages";
    std::filesystem::create_directories(pages);
    std::ofstream(pages + "/one.js") << "var one = true;";
    std::ofstream(pages + "/two.js") << "var two = true;";
    quorvex::test::PeerProcess nginx;
    ASSERT_TRUE(nginx.startPython(
        quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
        {"--size", "16", "--small", "16", "--serve", pages + "/one.js", "--serve", pages + "/two.js"}));
    const std::string site = "http://127.0.0.1:" + std::to_string(nginx.port());

    size_t from = recorder->writeCount();
    onUi([&] { application.load()->loadLocation(site + "/one.js"); });
    ASSERT_TRUE(waitForScript("typeof one !== 'undefined'"));
    auto widget = onUi([&] { return Widget::create(); });
    onUi([&] { application.load()->screen()->setRoot(widget); });
    settle();
    EXPECT_TRUE(debuggerEvents("LocationChangedEvent", from).empty());
    EXPECT_TRUE(debuggerEvents("SceneChangedEvent", from).empty());

    request("enableDebug");
    from = recorder->writeCount();
    onUi([&] { application.load()->loadLocation(site + "/two.js"); });
    ASSERT_TRUE(waitForScript("typeof two !== 'undefined'"));
    const Variant location = waitForDebuggerEvent("LocationChangedEvent", from);
    EXPECT_EQ(site + "/two.js", location.string());

    from = recorder->writeCount();
    auto other = onUi([&] { return Widget::create(); });
    onUi([&] { application.load()->screen()->setRoot(other); });
    ASSERT_EQ(1u, [&] {
        waitForDebuggerEvent("SceneChangedEvent", from);
        return debuggerEvents("SceneChangedEvent", from).size();
    }());
    EXPECT_TRUE(debuggerEvents("SceneChangedEvent", from).front().isNull());
    request("disableDebug");
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
