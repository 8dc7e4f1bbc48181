#include "LogBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CoreHubTest.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::map;

// The log object of a hub over the real core library and its log sink.
class LogBridgeTest : public test::CoreHubTest {
protected:
    void SetUp() override {
        CoreHubTest::SetUp();
        logObject = std::dynamic_pointer_cast<LogBridge>(hub->findObject("zoka.log"));
        ASSERT_NE(nullptr, logObject);
        hub->removeEventConnection(connection);
        connection = std::make_shared<test::RecordingConnection>("log", std::set<std::string>{"zoka.log"});
        hub->addEventConnection(connection);
        seen = 0;
        sent();
    }
    void TearDown() override {
        logObject.reset();
        CoreHubTest::TearDown();
    }
    Variant call(const Variant& request) {
        Variant full = request;
        full["object"] = "zoka.log";
        return logObject->handleRequest(Request(full, 1));
    }
    Variant property(const char* name) { return logObject->propertyMap(false)[name]; }

    std::shared_ptr<LogBridge> logObject;
};

TEST_F(LogBridgeTest, ScriptRecordsTakeTheirLevelAreaTypeAndTagsAsOneRecord) {
    struct Case {
        Variant request;
        bool result;
        const char* record;  // "<level> <area> <type>|<text>|<tags>", empty: none
    } cases[] = {
        {map({{"logLevel", 10}, {"msg", "m"}}), true, ""},
        {map({{"logLevel", 20}, {"msg", "m"}}), true, "20 UI_SCRIPT |m|"},
        {map({{"logLevel", "40"}, {"msg", 5}}), true, "40 UI_SCRIPT |5|"},
        {map({{"logLevel", "x"}, {"msg", "m"}}), false, ""},
        {map({{"msg", "m"}}), false, ""},
        {map({{"logLevel", 30}, {"traceArea", "NOSUCH"}}), true, "30 UI_SCRIPT ||"},
        {map({{"logLevel", 30}, {"traceArea", "TRACE_ZEQ"}, {"type", "t"}}), true, "30 ZEQ t||"},
        {map({{"logLevel", 30}, {"tags", R"({"a":1})"}}), true, "30 UI_SCRIPT ||a=1;"},
        {map({{"logLevel", 30}, {"tags", map({{"a", ""}})}}), true, "30 UI_SCRIPT ||"},
        {map({{"logLevel", 30}, {"tags", Variant(Variant::Array{1})}}), true, "30 UI_SCRIPT ||"},
        {map({{"logLevel", 30}, {"stack", Variant(Variant::Array{"f", "g"})}}), true,
         R"(30 UI_SCRIPT ||callstack=["f","g"];)"},
        {map({{"logLevel", 30}, {"stack", "f"}}), true, "30 UI_SCRIPT ||"},
        {map({{"logLevel", 50}, {"msg", "a\nb\r\x01\\"}, {"type", "x\ny"}, {"tags", map({{"k\n", "v\n"}})}}),
         true, "50 UI_SCRIPT x\\ny|a\\nb\\r\\x01\\\\|k\\n=v\\n;"},
    };
    for (const Case& c : cases) {
        Variant request = c.request;
        request["method"] = "log";
        quorvex::test::ScopedRecordingSink log;
        EXPECT_EQ(Variant(c.result), call(request)) << c.request.toString();
        std::vector<std::string> records;
        for (const base::Log::Message& record : log->records()) {
            if (record.area == &TRACE_ZEQ && record.type.empty() && c.record[0] != '\0' &&
                std::string(c.record).find(" ZEQ ") == std::string::npos)
                continue;
            std::string tags;
            for (const auto& tag : record.tags)
                if (tag.first == "k\\n" || tag.first == "a" || tag.first == "callstack")
                    tags += tag.first + "=" + tag.second + ";";
            records.push_back(std::to_string(record.level) + " " + record.area->name + " " + record.type +
                              "|" + record.text + "|" + tags);
        }
        if (c.record[0] == '\0') {
            for (const std::string& record : records)
                EXPECT_EQ(std::string::npos, record.find("UI_SCRIPT"))
                    << c.request.toString() << " " << record;
        } else {
            EXPECT_EQ(std::vector<std::string>({c.record}), records) << c.request.toString();
        }
        if (!c.result) {
            EXPECT_EQ(std::vector<std::string>({"Method zoka.log log logLevel"}), sent());
        }
    }
}

TEST_F(LogBridgeTest, PropertiesAndTheirWrites) {
    const Variant levels = property("levels");
    EXPECT_EQ(7u, levels.size());
    EXPECT_EQ(Variant(-1), levels["console"]);
    const Variant codes = property("errorCodes");
    EXPECT_EQ(Variant(1), codes["ZVErr_OK"]);
    EXPECT_EQ(Variant(-268435455), codes["ZVErr_Bad"]);
    EXPECT_EQ(Variant(-268369893), codes["ZVErr_MC_StreamingFailure"]);
    EXPECT_EQ(Variant(-268304383), codes["ZVErr_DeviceAccount_InvalidKey"]);
    EXPECT_TRUE(codes["ZVErr_ZELP_RequestFailed"].isNull());
    EXPECT_EQ(Variant(std::to_string(data->getAppId())), property("appid"));

    EXPECT_EQ(Variant(false), call(map({{"property", "sessionid"}, {"value", "1"}})));
    EXPECT_EQ(Variant(false), call(map({{"property", "traceAreas"}, {"value", "NOSUCH"}})));
    sent();
    EXPECT_EQ(Variant(true), call(map({{"property", "traceAreas"}, {"value", "all"}})));
    const std::vector<std::string> updates = sent();
    ASSERT_LE(1u, updates.size());
    EXPECT_EQ(0u, updates[0].find(R"(PropertiesUpdate zoka.log  {"traceAreas":")")) << updates[0];
    call(map({{"property", "traceAreas"}, {"value", ""}}));

    EXPECT_EQ(Variant(true), call(map({{"property", "UIContext"}, {"value", "home"}})));
    EXPECT_EQ(Variant("home"), property("UIContext"));
    sent();
    EXPECT_EQ(Variant(true), call(map({{"method", "resetSessionID"}})));
    const std::string id = property("sessionid").string();
    EXPECT_EQ(std::vector<std::string>({R"(PropertiesUpdate zoka.log  {"sessionid":")" + id + "\"}",
                                        "Event zoka.log sessionIDChanged " + id}),
              sent());
}

TEST_F(LogBridgeTest, BlobsGoToTheScriptWhileAskedFor) {
    // The sink batches once it has a level.
    EXPECT_EQ(Variant(true), call(map({{"property", "level"}, {"value", "40"}})));
    EXPECT_EQ(Variant(40), property("level"));
    EXPECT_EQ(Variant(true), call(map({{"property", "sendLogBlobsToJS"}, {"value", true}})));
    EXPECT_EQ(Variant(true), property("sendLogBlobsToJS"));
    call(map({{"method", "log"}, {"logLevel", 50}, {"msg", "for the batch"}, {"type", "uilog"}}));
    test::waitForQueuedDelivery();
    sent();
    EXPECT_EQ(Variant(true), call(map({{"method", "getLogBlobs"}})));
    size_t ready = 0;
    for (const Response& response : connection->written())
        if (response.name == "logBlobReady") {
            ++ready;
            EXPECT_FALSE(response.data["logBlob"].string().empty());
        }
    EXPECT_EQ(1u, ready);
    // An empty batch gives no blob. Lines logged meanwhile (the delivery
    // fence above, which may reach the sink after the error closed its
    // batch) make one more: once they are taken, a call gives none.
    bool none = false;
    for (int asked = 0; asked < 5 && !none; ++asked) {
        sent();
        call(map({{"method", "getLogBlobs"}}));
        const std::vector<std::string> lines = sent();
        none = std::none_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("logBlobReady") != std::string::npos; });
    }
    EXPECT_TRUE(none) << "every call gave a blob";
    EXPECT_EQ(Variant(true), call(map({{"property", "sendLogBlobsToJS"}, {"value", false}})));
}

TEST(LogBridgeEscapeTest, ControlCharactersAreEscaped) {
    EXPECT_EQ("plain text", LogBridge::escapeControls("plain text"));
    EXPECT_EQ("a\\nb\\tc\\rd\\x1b\\x7f\\\\", LogBridge::escapeControls("a\nb\tc\rd\x1b\x7f\\"));
    EXPECT_EQ("caf\xc3\xa9", LogBridge::escapeControls("caf\xc3\xa9"));
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
