#include "ZokaBridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SystemData.h"
#include "ZEQZelpHandler.h"
#include "ZeqTestSupport.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::HubFixture;
using test::map;
using test::RecordingConnection;

// A started hub whose root runs over the core-library stand-in, and a
// connection that takes what the root and unaddressed messages send.
class ZokaBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.start());
        root = fixture.hub->root();
        data = root->library()->getSystemData();
        connection = fixture.connect("ui", {"zoka"});
        connection->waitForWrites(3);
        synced = connection->writeCount();
    }
    // "<type> <object> <name> <data>" of what was sent since the last call.
    std::vector<std::string> sent() {
        const std::vector<std::string> lines = connection->lines();
        std::vector<std::string> fresh(lines.begin() + static_cast<long>(synced), lines.end());
        synced = lines.size();
        return fresh;
    }
    Variant call(const Variant& request) { return root->handleRequest(Request(request, 1)); }

    HubFixture fixture;
    std::shared_ptr<ZokaBridge> root;
    std::shared_ptr<config::SystemData> data;
    std::shared_ptr<RecordingConnection> connection;
    size_t synced = 0;
};

TEST_F(ZokaBridgeTest, TheRootBuildsItsSystemObjectsInOrderAndStartsTheLibraryWithItsReporter) {
    std::vector<std::string> paths;
    for (int i = 0; i < root->childCount(); ++i) paths.push_back(root->child(i)->path());
    EXPECT_EQ(std::vector<std::string>({"zoka.audio", "zoka.device", "zoka.media", "zoka.player", "zoka.log",
                                        "zoka.storage", "zoka.oxta", "zoka.registration", "zoka.trelkzelp",
                                        "zoka.instrumentation"}),
              paths);
    ASSERT_NE(nullptr, root->reporter());
    EXPECT_EQ("background", root->reporter()->name());
    EXPECT_EQ(root->reporter(), fixture.zokLibs.last()->handler);
    for (int i = 0; i < root->childCount(); ++i) EXPECT_EQ(root->library(), root->child(i)->library());
}

TEST_F(ZokaBridgeTest, MethodsAnswerWithTheirEvents) {
    struct Case {
        Variant request;
        bool result;
        std::vector<std::string> events;
    } cases[] = {
        {map({{"method", "parseJson"}, {"id", 1}, {"json", R"({"a":1} [2,"x"])"}}),
         true,
         {R"(Event zoka parsedJson {"id":1,"object":[{"a":1},[2,"x"]]})"}},
        {map({{"method", "parseJson"}, {"id", 2}, {"json", ""}}),
         true,
         {R"(Event zoka parsedJson {"id":2,"object":[]})"}},
        {map({{"method", "parseJson"}, {"id", "12"}, {"json", "true"}}),
         true,
         {R"(Event zoka parsedJson {"id":12,"object":[true]})"}},
        {map({{"method", "parseJson"}, {"id", 4294967297LL}, {"json", "3"}}),
         true,
         {R"(Event zoka parsedJson {"id":1,"object":[3]})"}},
        {map({{"method", "parseJson"}, {"id", 2147483648LL}, {"json", "3"}}),
         true,
         {R"(Event zoka parsedJson {"id":-2147483648,"object":[3]})"}},
        {map({{"method", "parseJson"}, {"id", "abc"}, {"json", "1"}}), false, {"Method zoka parseJson id"}},
        {map({{"method", "parseJson"}, {"id", 1}}), false, {"Method zoka parseJson json"}},
        {map({{"method", "parseJson"}, {"id", 1}, {"json", "{\"a\":"}}),
         true,
         {R"(Event zoka parsedJson {"id":1,"object":[]})"}},
        {map({{"method", "parseXml"}, {"id", 5}, {"xml", "<a><b>t</b></a>"}}), true, {}},
        {map({{"method", "parseXml"}, {"id", 6}, {"xml", "<a><b></a>"}}),
         true,
         {R"(Event zoka parsedXml {"id":6,"success":false})"}},
        {map({{"method", "parseXml"}, {"xml", "<a/>"}}), false, {"Method zoka parseXml id"}},
        {map({{"method", "parseXml"}, {"id", 1}, {"xml", Variant()}}), false, {"Method zoka parseXml xml"}},
        {map({{"method", "setConfigData"}, {"data", "a=1"}}), false, {"Method zoka setConfigData name"}},
        {map({{"method", "setConfigData"}, {"name", "n"}}), false, {"Method zoka setConfigData data"}},
    };
    for (const Case& c : cases) {
        Variant request = c.request;
        request["object"] = "zoka";
        EXPECT_EQ(Variant(c.result), call(request)) << c.request.toString();
        const std::vector<std::string> events = sent();
        if (c.events.empty()) {
            // The parsed tree's form belongs to the XML reader.
            ASSERT_EQ(1u, events.size());
            EXPECT_EQ(0u, events[0].find(R"(Event zoka parsedXml {"id":5,"object":{)")) << events[0];
            EXPECT_NE(std::string::npos, events[0].find(R"("success":true)")) << events[0];
        } else {
            EXPECT_EQ(c.events, events) << c.request.toString();
        }
    }
}

// Documents are parsed on a pool thread, whose stack holds the parse, the
// answer and its copies for kMaxParsedNesting levels with room to spare;
// deeper ones are refused without being built.
TEST_F(ZokaBridgeTest, ParsedDocumentsNestedDeeperThanTheLimitAreRefusedOnThePool) {
    const auto nested = [](int depth, const std::string& open, const std::string& leaf,
                           const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += leaf;
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    const auto answer = [&](const char* method, const char* textName, const std::string& text,
                            const char* event) {
        const size_t before = connection->writeCount();
        fixture.hub->postRequest(
            Request(map({{"object", "zoka"}, {"method", method}, {"id", 9}, {textName, text}}), 1));
        return connection->waitFor([&](const Response& r) { return r.name == event; }, 30000, before).data;
    };
    const int limit = ZokaBridge::kMaxParsedNesting;
    struct Case {
        int depth;
        const char *open, *leaf, *close;
        bool parsed;
    } const json[] = {
        {limit, "{\"k\":", "1", "}", true},
        {limit, "[", "\"[{\"", "]", true},  // brackets in strings do not count
        {limit + 1, "{\"k\":", "1", "}", false},
        {limit + 1, "[", "", "]", false},
        {512, "{\"k\":", "1", "}", false},
        {100000, "[", "", "]", false},
    };
    for (const Case& c : json) {
        SCOPED_TRACE("JSON " + std::to_string(c.depth) + " " + c.open);
        const Variant data =
            answer("parseJson", "json", nested(c.depth, c.open, c.leaf, c.close), "parsedJson");
        ASSERT_EQ(Variant(9), data["id"]);
        EXPECT_EQ(c.parsed ? 1u : 0u, data["object"].size());
    }
    for (const int depth : {limit, limit + 1, 256}) {
        SCOPED_TRACE("XML " + std::to_string(depth));
        const Variant data =
            answer("parseXml", "xml", nested(depth, "<a x=\"1\">", "t", "</a>"), "parsedXml");
        EXPECT_EQ(Variant(depth <= limit), data["success"]);
        EXPECT_EQ(depth <= limit, data.map().count("object") == 1);
    }
}

TEST_F(ZokaBridgeTest, SetConfigDataReplacesTheGroupWithTheDecodedPairs) {
    data->setSystemFileGroup("networking", {{"old", "x"}});
    EXPECT_EQ(Variant(true), call(map({{"object", "zoka"},
                                       {"method", "setConfigData"},
                                       {"name", "networking"},
                                       {"data", "dns=1.2.3.4&label=a%20b+c"}})));
    EXPECT_EQ(config::SystemData::Group({{"dns", "1.2.3.4"}, {"label", "a b c"}}),
              data->getSystemFileGroup("networking"));
}

TEST_F(ZokaBridgeTest, ConfigListNamesTheSystemConfiguration) {
    EXPECT_EQ(Variant(true), call(map({{"object", "zoka"}, {"method", "getConfigList"}})));
    Variant names{Variant::Array()};
    for (const std::string& name : data->getConfigList()) names[names.size()] = name;
    EXPECT_EQ(std::vector<std::string>({"Event zoka config " + names.toString()}), sent());
}

TEST_F(ZokaBridgeTest, PropertiesAreReadOnly) {
    data->setZelpUrl("https://127.0.0.1:9/zelp");
    sent();
    const Variant::StringMap values = root->propertyMap(false);
    EXPECT_EQ(Variant(false), values.at("debug"));
    EXPECT_TRUE(values.at("options").isNull());
    EXPECT_EQ(Variant("https://127.0.0.1:9/zelp"), values.at("zelpUrl"));
    EXPECT_EQ(Variant::Type::Integer, values.at("started").type());
    EXPECT_EQ(Variant(false), call(map({{"object", "zoka"}, {"property", "debug"}, {"value", true}})));
}

TEST_F(ZokaBridgeTest, SystemDataChangesBecomeEventsAndUpdates) {
    data->setZelpUrl("https://127.0.0.1:7/zelp");
    EXPECT_EQ(std::vector<std::string>({R"(PropertiesUpdate zoka  {"zelpUrl":"https://127.0.0.1:7/zelp"})"}),
              sent());
    root->systemDataChanged("serverTime");
    const std::vector<Response> written = connection->written();
    ASSERT_EQ(synced + 1, written.size());
    EXPECT_EQ("serverTimeChanged", written.back().name);
    EXPECT_EQ("", written.back().object);
    EXPECT_NEAR(static_cast<double>(base::Time::now().ms() / 1000),
                static_cast<double>(written.back().data.integer()), 2.0);
    // The message map of an unaddressed event has no "object".
    EXPECT_FALSE(written.back().toVariant().map().count("object"));
    sent();
    root->systemDataChanged("unknown");
    EXPECT_TRUE(sent().empty());
}

TEST_F(ZokaBridgeTest, QuitAnnouncesAndStopsTheHub) {
    EXPECT_EQ(Variant(true), call(map({{"object", "zoka"}, {"method", "quit"}})));
    EXPECT_EQ("Event  aboutToQuit null", connection->lines().back());
    fixture.hub->removeEventConnection(connection);
    fixture.hub->waitForStop();
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
