#include "InstrumentationBridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Instrumentation.h"
#include "RecordingInstrumentationListener.h"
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

// The same object with the collector running: what the script posts
// becomes the collector's records, and the stash hands them back.
class InstrumentationCollectorTest : public InstrumentationBridgeTest {
protected:
    void SetUp() override {
        InstrumentationBridgeTest::SetUp();
        zoklog::Instrumentation::addListener(listener);
        zoklog::Instrumentation::start();
    }
    void TearDown() override {
        fixture.hub->shutdown();
        zoklog::Instrumentation::shutdown();
        zoklog::Instrumentation::resetAfterShutdown();
    }
    // The records of the script's categories ("ui.").
    static std::vector<Variant> scriptRecords(const std::vector<Variant>& records) {
        std::vector<Variant> found;
        for (const Variant& record : records)
            if (record[0].string().compare(0, 3, "ui.") == 0) found.push_back(record);
        return found;
    }

    std::shared_ptr<quorvex::test::RecordingListener> listener =
        std::make_shared<quorvex::test::RecordingListener>();
};

TEST_F(InstrumentationCollectorTest, ScriptEventsAndIntervalsBecomeRecords) {
    const Variant requests[] = {
        map({{"method", "event"}, {"category", 1}, {"name", "ui.nav/home"}, {"value", map({{"a", 1}})}}),
        map({{"method", "event"}, {"category", 2}, {"name", "ui.unsent"}, {"value", Variant()}}),
        map({{"method", "intervalStart"}, {"category", 0}, {"name", "ui.load"}, {"value", map({{"s", 1}})}}),
        map({{"method", "intervalCount"},
             {"category", 0},
             {"name", "ui.load"},
             {"counter", "bytes"},
             {"increment", 5}}),
        map({{"method", "intervalCount"}, {"category", 0}, {"name", "ui.load"}, {"counter", "bytes"}}),
        map({{"method", "intervalTag"}, {"category", 0}, {"name", "ui.load"}, {"value", map({{"t", 2}})}}),
        map({{"method", "intervalEnd"}, {"category", 0}, {"name", "ui.load"}, {"value", map({{"e", 3}})}}),
        map({{"method", "intervalStart"}, {"category", 1}, {"name", "ui.dropped"}, {"value", Variant()}}),
        map({{"method", "intervalCancel"}, {"category", 1}, {"name", "ui.dropped"}}),
        map({{"method", "intervalEnd"}, {"category", 1}, {"name", "ui.dropped"}, {"value", Variant()}}),
        map({{"method", "event"}, {"category", 0}, {"name", "ui.last"}, {"value", Variant()}}),
    };
    for (const Variant& request : requests) EXPECT_EQ(Variant(true), call(request)) << request.toString();
    // The last record shows that everything before it was handled.
    std::vector<Variant> records;
    for (int i = 0; i < 20 && (records.empty() || records.back()[0] != Variant("ui.last")); ++i) {
        listener->waitFor(listener->records().size() + 1);
        records = scriptRecords(listener->records());
    }
    ASSERT_EQ(3u, records.size()) << Variant(records).toString();
    // [category, time, type (1 switched), thread, data(, duration, counters)]
    EXPECT_EQ(Variant("ui.nav"), records[0][0]);
    EXPECT_EQ(Variant(1), records[0][2]);
    EXPECT_EQ(R"({"a":1})", records[0][4].toString());
    EXPECT_EQ(Variant("ui.load"), records[1][0]);
    EXPECT_EQ(Variant(0), records[1][2]);
    EXPECT_EQ(R"({"e":3,"s":1,"t":2})", records[1][4].toString());
    EXPECT_LE(0, records[1][5].integer());
    EXPECT_EQ(R"({"bytes":6})", records[1][6].toString());
    EXPECT_EQ(Variant("ui.last"), records[2][0]);
    EXPECT_EQ(R"({})", records[2][4].toString());
    EXPECT_LE(records[0][1].integer(), records[2][1].integer());

    // The stash holds the same records, in order.
    sent();
    EXPECT_EQ(Variant(true), call(map({{"method", "popStash"}, {"idx", 9}})));
    const std::vector<Response> written = connection->written();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ("stashEvents", written.back().name);
    EXPECT_EQ(Variant(records).toString(),
              Variant(scriptRecords(written.back().data["events"].array())).toString());
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
