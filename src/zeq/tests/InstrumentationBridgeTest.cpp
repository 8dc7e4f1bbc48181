#include "InstrumentationBridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ZeqTestSupport.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::map;

// The instrumentation object of a started hub; no collector runs, so
// records are discarded and the stash is empty.
class InstrumentationBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.start());
        object =
            std::dynamic_pointer_cast<InstrumentationBridge>(fixture.hub->findObject("zoka.instrumentation"));
        ASSERT_NE(nullptr, object);
        connection = fixture.connect("ui", {"zoka.instrumentation"});
        connection->waitForWrites(3);
        seen = connection->writeCount();
    }
    std::vector<std::string> sent() {
        const std::vector<std::string> lines = connection->lines();
        std::vector<std::string> fresh(lines.begin() + static_cast<long>(seen), lines.end());
        seen = lines.size();
        return fresh;
    }
    Variant call(Variant request) {
        request["object"] = "zoka.instrumentation";
        return object->handleRequest(Request(request, 1));
    }

    test::HubFixture fixture;
    std::shared_ptr<InstrumentationBridge> object;
    std::shared_ptr<test::RecordingConnection> connection;
    size_t seen = 0;
};

TEST_F(InstrumentationBridgeTest, ArgumentsAreCheckedInOrder) {
    struct Case {
        Variant request;
        const char* missing;  // empty: accepted
    } cases[] = {
        {map({{"method", "event"}, {"category", 4}, {"name", "n"}, {"value", Variant()}}), "category"},
        {map({{"method", "event"}, {"category", -1}, {"name", "n"}, {"value", Variant()}}), "category"},
        {map({{"method", "event"}, {"name", "n"}, {"value", Variant()}}), "category"},
        {map({{"method", "event"}, {"category", "1"}, {"name", ""}, {"value", Variant()}}), "name"},
        {map({{"method", "event"}, {"category", 1}, {"name", "n"}}), "value"},
        {map({{"method", "event"}, {"category", 1}, {"name", "n"}, {"value", 5}}), "value"},
        {map({{"method", "event"}, {"category", 1}, {"name", "n"}, {"value", Variant()}}), ""},
        {map({{"method", "event"}, {"category", 2}, {"name", "n"}, {"value", map({{"a", 1}})}}), ""},
        {map({{"method", "intervalStart"},
              {"category", 0},
              {"name", "n"},
              {"value", Variant()},
              {"reset", 5}}),
         ""},
        {map({{"method", "intervalCount"}, {"category", 0}, {"name", "n"}, {"counter", ""}}), "counter"},
        {map({{"method", "intervalCount"}, {"category", 0}, {"name", "n"}, {"counter", "c"}}), ""},
        {map({{"method", "intervalTag"}, {"category", 0}, {"name", "n"}, {"value", map({})}}), ""},
        {map({{"method", "intervalEnd"}, {"category", 3}, {"name", "n"}}), "value"},
        {map({{"method", "intervalCancel"}, {"category", 1}, {"name", "n"}}), ""},
        {map({{"method", "stash"}}), ""},
        {map({{"method", "stash"}, {"on", true}}), ""},
    };
    for (const Case& c : cases) {
        const bool accepted = c.missing[0] == '\0';
        EXPECT_EQ(Variant(accepted), call(c.request)) << c.request.toString();
        const std::vector<std::string> lines = sent();
        if (accepted) {
            EXPECT_TRUE(lines.empty()) << c.request.toString();
        } else {
            EXPECT_EQ(std::vector<std::string>(
                          {"Method zoka.instrumentation " + c.request["method"].string() + " " + c.missing}),
                      lines);
        }
    }
}

TEST_F(InstrumentationBridgeTest, StashAndVerbose) {
    EXPECT_EQ(Variant(true), call(map({{"method", "popStash"}, {"idx", 3}})));
    EXPECT_EQ(std::vector<std::string>({R"(Event zoka.instrumentation stashEvents {"events":[],"idx":"3"})"}),
              sent());
    EXPECT_EQ(Variant(true), object->propertyMap(false)["verbose"]);
    object->verboseChanged(false);
    EXPECT_EQ(std::vector<std::string>({R"(PropertiesUpdate zoka.instrumentation  {"verbose":false})",
                                        "Event zoka.instrumentation verboseChanged null"}),
              sent());
    EXPECT_EQ(Variant(false), call(map({{"property", "verbose"}, {"value", true}})));
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
