#include "SystemBridge.h"

#include <gtest/gtest.h>

#include "AppConfiguration.h"
#include "BuildKind.h"
#include "NetworkBridge.h"
#include "Request.h"
#include "ZeqTestSupport.h"

namespace quorvex {
namespace application {
namespace {

using base::Variant;

class SystemBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.start());
        ASSERT_TRUE(fixture.hub->addObject("zoka", bridge));
        connection = fixture.connect("ui", {"zoka.system"});
    }

    Variant run(const Variant& request, int32_t flags = 1) {
        return fixture.hub->processRequest(zeq::Request(request, flags));
    }
    Variant method(const char* name) {
        Variant request;
        request["object"] = "zoka.system";
        request["method"] = name;
        return request;
    }
    Variant set(const char* property, const Variant& value) {
        Variant request;
        request["object"] = "zoka.system";
        request["property"] = property;
        request["value"] = value;
        return request;
    }
    // The events with that name written since index from.
    std::vector<Variant> events(const std::string& name, size_t from) {
        std::vector<Variant> found;
        const std::vector<zeq::Response> written = connection->written();
        for (size_t i = from; i < written.size(); ++i)
            if (written[i].type == zeq::MessageType::Event && written[i].name == name)
                found.push_back(written[i].data);
        return found;
    }

    zeq::test::HubFixture fixture;
    std::shared_ptr<SystemBridge> bridge = std::make_shared<SystemBridge>();
    std::shared_ptr<zeq::test::RecordingConnection> connection;
};

// What the network stack trusts and sends is written by the application's
// own services only.
TEST_F(SystemBridgeTest, ScriptsCannotWriteCookiesOrCertificateCaches) {
    for (const char* property : {"cookies", "certStatusErrorCache", "certStatusValidCache"}) {
        SCOPED_TRACE(property);
        EXPECT_FALSE(run(set(property, "x")).boolean());
        EXPECT_TRUE(run(set(property, "x"), 1 | SystemBridge::kApplicationServices).boolean());
    }
    EXPECT_TRUE(run(set("userAgentSuffix", "UA")).boolean());
    EXPECT_FALSE(run(set("bootUrl", "x")).boolean());
}

TEST_F(SystemBridgeTest, EvalIsRefusedUnlessEnabledInADebugBuild) {
    Variant eval = method("eval");
    eval["script"] = "alert(1)";
    size_t from = connection->writeCount();
    EXPECT_FALSE(run(eval).boolean());
    EXPECT_TRUE(events("evaluate", from).empty());
    AppConfiguration::enableScriptEval = true;
    from = connection->writeCount();
    EXPECT_EQ(!base::kReleaseBuild, run(eval).boolean());
    const std::vector<Variant> evaluated = events("evaluate", from);
    AppConfiguration::enableScriptEval = false;
    if (base::kReleaseBuild) {
        EXPECT_TRUE(evaluated.empty());
    } else {
        ASSERT_EQ(1u, evaluated.size());
        EXPECT_EQ("alert(1)", evaluated[0].stringValue());
    }
}

TEST_F(SystemBridgeTest, MethodsBecomeEvents) {
    const struct {
        const char* method;
        const char* argument;
        Variant value;
        const char* event;
        const char* data;  // null: no event
    } cases[] = {
        {"sendKey", "key", Variant("UP"), "keypress", "key.UP"},
        {"sendKey", "key", Variant(13), "keypress", "key.13"},
        {"sendKey", "other", Variant("UP"), "keypress", nullptr},
        {"setLocation", "location", Variant("https://a.test/"), "updatedLocation", "https://a.test/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.argument);
        Variant request = method(c.method);
        request[c.argument] = c.value;
        const size_t from = connection->writeCount();
        EXPECT_EQ(c.data != nullptr, run(request).boolean());
        const std::vector<Variant> sent = events(c.event, from);
        if (c.data) {
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ(c.data, sent[0].stringValue());
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST_F(SystemBridgeTest, ReadinessFollowsTheCoreLibrary) {
    Variant ready;
    ASSERT_TRUE(bridge->getProperty(SystemBridge::ZokaReady, &ready));
    EXPECT_EQ(fixture.hub->getZokLib() != nullptr, ready.boolean());
    Variant serverTime;
    ASSERT_TRUE(bridge->getProperty(SystemBridge::ServerTime, &serverTime));
    EXPECT_LT(serverTime.integerValue(), 4102444800LL);  // seconds, not milliseconds
    EXPECT_FALSE(bridge->getProperty(14, &serverTime));
}

}  // namespace
}  // namespace application
}  // namespace quorvex

namespace quorvex {
namespace application {
namespace {

TEST(ScriptObjectTablesTest, MethodsByName) {
    const SystemBridge system;
    const NetworkBridge network;
    const struct {
        const zeq::ZvObject* object;
        const char* method;
        int index;
        std::vector<std::string> arguments;
    } cases[] = {
        {&system, "clearErrorCache", 0, {}},
        {&system, "eval", 2, {"script"}},
        {&system, "updateTrustStore", 5, {"throttle"}},
        {&network, "checkdns", 0, {"dnsip", "url"}},
        {&network, "get", 1, {"url", "connectiontimeout", "datatimeout"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        ASSERT_EQ(c.index, c.object->findMethod(c.method));
        const auto& names = c.object->methods()[c.index].arguments;
        EXPECT_EQ(c.arguments, std::vector<std::string>(names.begin(), names.end()));
    }
    EXPECT_EQ(-1, network.findMethod("eval"));
    EXPECT_EQ(SystemBridge::ZokaReady, system.findProperty("zokaReady"));
    EXPECT_EQ(0, network.propertyCount());
}

}  // namespace
}  // namespace application
}  // namespace quorvex
