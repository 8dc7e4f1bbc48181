#include "TraceArea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "StringTokenizer.h"

namespace quorvex {
namespace base {
namespace {

// The names of the areas of a set, sorted and joined by ",".
std::string names(const TraceAreas& set) {
    std::vector<std::string> sorted;
    for (TraceArea* area : set.areas()) sorted.push_back(area->name);
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (const std::string& name : sorted) joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

std::string allNamesExcept(const std::string& excluded) {
    std::string joined;
    for (TraceArea* area : TraceArea::getAreas(std::string()))
        if (area->name != excluded) joined += (joined.empty() ? "" : ",") + area->name;
    return joined;
}

class TraceAreaTest : public ::testing::Test {
protected:
    void TearDown() override { TraceAreas().apply(TraceAreas::Replace); }
};

TEST_F(TraceAreaTest, EveryAreaOfTheRuntimeIsRegisteredWithItsGroups) {
    struct Row {
        const char* name;
        const char* groups;
    };
    const Row rows[] = {
        {"ASFDEMUX", "asf"},
        {"BUFFERMANAGER", "dpi|media"},
        {"CONFIGDATA", "0"},
        {"CRLOCSP", "security"},
        {"CRYPTO", "security"},
        {"CURL_MULTI_THREAD", "http"},
        {"DISK_STORE", "0"},
        {"DNS_MANAGER", "dns|network"},
        {"DNS_WORKER", "0"},
        {"DPI", "dpi"},
        {"EVENTCONNECTION", "zeq|zeqd"},
        {"HEARTBEAT", "zelp|protocol"},
        {"HTTP", "http"},
        {"HTTPCONN", "http"},
        {"HTTP_SERVICE_THREAD", "http"},
        {"INSTRUMENTATION", "instrumentation"},
        {"IP_CONNECTIVITY_MANAGER", "net"},
        {"JAVASCRIPT", "ui|velmar"},
        {"LOG", "log"},
        {"MANIFESTCACHE", "media"},
        {"MEDIACONTROL", "media"},
        {"MEDIALISTENER", "media"},
        {"MEDIAPLAYBACK", "dpi|media"},
        {"MEDIASTARTUP", "media"},
        {"MONGOOSE", "zeqd|zeq"},
        {"MONGOOSE_PROXY", "zeqd|zeq"},
        {"MONGOOSE_REQUEST", "zeqd|zeq"},
        {"NETWORK", "network"},
        {"PERFORMANCE", "0"},
        {"PERIODIC_WORKER", "0"},
        {"PLAYBACK_REPORTER", "media|log"},
        {"PLAYDATA", "zelp|protocol"},
        {"RESOURCES", "ui|zeqd"},
        {"SECURE_STORE", "0"},
        {"SSL", "security"},
        {"STARTUP", "0"},
        {"STREAMERSLOG", "media"},
        {"STREAMINGMANAGER", "media"},
        {"STREAMINGSTAT", "media"},
        {"SUBTITLEMANAGER", "media"},
        {"SYSTEM", "0"},
        {"TELNET", "0"},
        {"THREAD", "base"},
        {"THREADPOOL", "base"},
        {"TRACE", "log"},
        {"TRELK", "trelk"},
        {"TRELKLISTENER", "trelk"},
        {"TRELK_MONGOOSE", "trelk"},
        {"TRELK_MONGOOSE_REQUEST", "trelk"},
        {"TRICKPLAYMANAGER", "media"},
        {"UI_ENGINE", "ui|velmar"},
        {"UI_SCRIPT", "ui|velmar"},
        {"VARIANT", "base"},
        {"VELMAR_ANIMATION", "ui|velmar"},
        {"VELMAR_DISK_CACHE", "ui|velmar"},
        {"VELMAR_FONTS", "ui|velmar"},
        {"VELMAR_GRAPHICS", "ui|velmar"},
        {"VELMAR_HTTP", "0"},
        {"VELMAR_NETWORK", "ui|velmar"},
        {"VELMAR_NETWORK_CURL", "ui|velmar"},
        {"VELMAR_NETWORK_HST", "ui|velmar"},
        {"VELMAR_SAMPLE", "velmar"},
        {"VELMAR_SCRIPT", "ui|velmar"},
        {"VELMAR_SURFACE", "ui|velmar"},
        {"VELMAR_TEXT", "ui|velmar"},
        {"VELMAR_WIDGET", "ui|velmar"},
        {"WEBSOCKET", "trelk"},
        {"XML", "zelp|protocol"},
        {"ZELP", "zelp|protocol"},
        {"ZELPLOGGER", "zelp|protocol"},
        {"ZELP_AUTH", "zelp|protocol"},
        {"ZELP_REG", "zelp|protocol"},
        {"ZEQ", "zeq"},
        {"ZEQ_SIGNING", "zeq|zeqd"},
        {"ZEQ_ZELPHANDLER", "zeq|zelp"},
    };
    EXPECT_EQ(75u, sizeof(rows) / sizeof(rows[0]));
    EXPECT_EQ(75u, TraceArea::getAreas(std::string()).size());
    for (const Row& row : rows) {
        TraceArea* area = TraceArea::find(row.name);
        ASSERT_NE(nullptr, area) << row.name;
        EXPECT_EQ(row.name, area->name);
        EXPECT_FALSE(area->enabled);
        std::vector<std::string> groups;
        if (row.groups[0] != '0') StringTokenizer::tokenize(row.groups, groups, "|");
        EXPECT_EQ(groups, area->groups) << row.name;
    }
    const std::vector<std::string> groups = {
        "asf",     "base",     "dns",      "dpi",   "http", "instrumentation", "log",  "media", "net",
        "network", "protocol", "security", "trelk", "ui",   "velmar",          "zelp", "zeq",   "zeqd"};
    EXPECT_EQ(groups, TraceArea::getGroups());
}

TEST_F(TraceAreaTest, FindAcceptsThePrefixOnce) {
    EXPECT_EQ(&TRACE_HTTP, TraceArea::find("HTTP"));
    EXPECT_EQ(&TRACE_HTTP, TraceArea::find("TRACE_HTTP"));
    EXPECT_EQ(nullptr, TraceArea::find("TRACE_TRACE_HTTP"));
    EXPECT_EQ(nullptr, TraceArea::find("http"));
    EXPECT_EQ(nullptr, TraceArea::find("TRACE_"));
    EXPECT_EQ(nullptr, TraceArea::find(""));
    // The prefix is dropped once: "TRACE_TRACE" names the area "TRACE".
    EXPECT_EQ(&TRACE_TRACE, TraceArea::find("TRACE_TRACE"));
}

TEST_F(TraceAreaTest, AreasOfAGroupInNameOrder) {
    const std::vector<TraceArea*> security = {&TRACE_CRLOCSP, &TRACE_CRYPTO, &TRACE_SSL};
    EXPECT_EQ(security, TraceArea::getAreas("security"));
    std::vector<std::string> ui;
    for (TraceArea* area : TraceArea::getAreas("ui")) ui.push_back(area->name);
    const std::vector<std::string> expected = {
        "JAVASCRIPT",         "RESOURCES",     "UI_ENGINE",       "UI_SCRIPT",      "VELMAR_ANIMATION",
        "VELMAR_DISK_CACHE",  "VELMAR_FONTS",  "VELMAR_GRAPHICS", "VELMAR_NETWORK", "VELMAR_NETWORK_CURL",
        "VELMAR_NETWORK_HST", "VELMAR_SCRIPT", "VELMAR_SURFACE",  "VELMAR_TEXT",    "VELMAR_WIDGET"};
    EXPECT_EQ(expected, ui);
    EXPECT_TRUE(TraceArea::getAreas("nosuch").empty());
}

TEST_F(TraceAreaTest, GroupLists) {
    struct Case {
        const char* groups;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, {}},
        {"", {}},
        {"0", {}},
        {"0|media", {}},
        {"media", {"media"}},
        {" media | log ", {"media", "log"}},
        {"media||log", {"media", "log"}},
        {"media|\t |log", {"media", "", "log"}},
    };
    for (const Case& c : cases) {
        TraceArea area("TEST_GROUP_LIST", c.groups);
        EXPECT_EQ(c.expected, area.groups) << (c.groups ? c.groups : "(null)");
    }
    EXPECT_EQ(nullptr, TraceArea::find("TEST_GROUP_LIST"));
}

TEST_F(TraceAreaTest, ALaterAreaOfTheSameNameTakesTheEntryOver) {
    auto first = std::make_unique<TraceArea>("TEST_DUPLICATE", "testgroup");
    auto second = std::make_unique<TraceArea>("TEST_DUPLICATE", "testgroup");
    EXPECT_EQ(second.get(), TraceArea::find("TEST_DUPLICATE"));
    EXPECT_EQ(1u, TraceArea::getAreas("testgroup").size());
    second.reset();
    EXPECT_EQ(nullptr, TraceArea::find("TEST_DUPLICATE"));
    first.reset();
    EXPECT_EQ(75u, TraceArea::getAreas(std::string()).size());
}

TEST_F(TraceAreaTest, ParseSpecifications) {
    const std::string media =
        "BUFFERMANAGER,MANIFESTCACHE,MEDIACONTROL,MEDIALISTENER,MEDIAPLAYBACK,MEDIASTARTUP,PLAYBACK_REPORTER,"
        "STREAMERSLOG,STREAMINGMANAGER,STREAMINGSTAT,SUBTITLEMANAGER,TRICKPLAYMANAGER";
    const std::string mediaWithoutControl =
        "BUFFERMANAGER,MANIFESTCACHE,MEDIALISTENER,MEDIAPLAYBACK,MEDIASTARTUP,PLAYBACK_REPORTER,"
        "STREAMERSLOG,STREAMINGMANAGER,STREAMINGSTAT,SUBTITLEMANAGER,TRICKPLAYMANAGER";
    struct Case {
        std::string specification;
        std::string expected;
        bool ok;
    };
    const Case cases[] = {
        {"", "", true},
        {"all", allNamesExcept(""), true},
        {"all,-HTTP", allNamesExcept("HTTP"), true},
        {"-HTTP", "", true},
        {"HTTP", "HTTP", true},
        {"TRACE_HTTP", "HTTP", true},
        {"HTTP,-TRACE_HTTP", "", true},
        {"http", "CURL_MULTI_THREAD,HTTP,HTTPCONN,HTTP_SERVICE_THREAD", true},
        {"HTTP,nosuch", "HTTP", false},
        {"nosuch,HTTP", "HTTP", false},
        {"ALL", "", false},
        {" HTTP", "", false},
        {"TRACE_", "", false},
        {"-", "", false},
        {"HTTP,,SSL", "HTTP,SSL", true},
        {",,", "", true},
        {"media,-MEDIACONTROL", mediaWithoutControl, true},
        {"-MEDIACONTROL,media", media, true},
        {"DPI", "DPI", true},
        {"dpi", "BUFFERMANAGER,DPI,MEDIAPLAYBACK", true},
        {"security,-all,SSL", "SSL", true},
        {"-security,CRYPTO", "CRYPTO", true},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        const TraceAreas set = TraceAreas::parse(c.specification, &ok);
        EXPECT_EQ(c.expected, names(set)) << "'" << c.specification << "'";
        EXPECT_EQ(c.ok, ok) << "'" << c.specification << "'";
        EXPECT_EQ(c.expected, names(TraceAreas::parse(c.specification))) << "without ok";
    }
}

TEST_F(TraceAreaTest, ApplyWithEachMode) {
    TraceAreas::parse("SSL,HTTP").apply(TraceAreas::Enable);
    TRACE_ZEQ.enabled = true;
    EXPECT_TRUE(TraceAreas::parse("SSL,HTTP").apply(TraceAreas::Replace));
    EXPECT_EQ("HTTP,SSL", TraceAreas::enabledList());
    TraceAreas::parse("CRYPTO").apply(TraceAreas::Enable);
    EXPECT_EQ("CRYPTO,HTTP,SSL", TraceAreas::enabledList());
    TraceAreas::parse("HTTP").apply(TraceAreas::Disable);
    EXPECT_EQ("CRYPTO,SSL", TraceAreas::enabledList());
    EXPECT_TRUE(TRACE_SSL.enabled);
    EXPECT_FALSE(TRACE_HTTP.enabled);
    TraceAreas::parse("all").apply(TraceAreas::Enable);
    EXPECT_EQ(allNamesExcept(""), TraceAreas::enabledList());
    TraceAreas().apply(TraceAreas::Replace);
    EXPECT_EQ("", TraceAreas::enabledList());
}

class CountingListener : public TraceAreas::Listener {
public:
    ~CountingListener() override { TraceAreas::removeListener(this); }
    void traceAreasChanged() override {
        ++calls;
        seen = TraceAreas::enabledList();
    }
    int calls = 0;
    std::string seen;
};

TEST_F(TraceAreaTest, ListenersHearEveryApplyForTheirLifetime) {
    CountingListener first;
    {
        CountingListener second;
        TraceAreas::parse("ZELP").apply(TraceAreas::Replace);
        EXPECT_EQ(1, second.calls);
        EXPECT_EQ("ZELP", second.seen);
    }
    // An empty set, or one that changes nothing, still notifies.
    TraceAreas().apply(TraceAreas::Enable);
    TraceAreas().apply(TraceAreas::Replace);
    EXPECT_EQ(3, first.calls);
    EXPECT_EQ("", first.seen);
    TraceAreas::removeListener(&first);
    TraceAreas::removeListener(&first);
    TraceAreas::parse("ZELP").apply(TraceAreas::Replace);
    EXPECT_EQ(3, first.calls);
}

}  // namespace
}  // namespace base
}  // namespace quorvex
