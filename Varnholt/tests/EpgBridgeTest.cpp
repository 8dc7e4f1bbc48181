// The request bridge and the REST dispatch, driven through the plug-in's
// handler in this process against a small guide on the stand-in TV.
#include <gtest/gtest.h>

#include "EpgSQLPluginVarnholt.h"
#include "EpgTestHarness.h"
#include "ThreadCpuTime.h"

namespace {

using epgtest::Answer;
using epgtest::get;
using epgtest::request;

const long long kNow = 1780000000;

class EpgBridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new quorvex::test::TempDir;
        epgtest::Guide guide(kNow);
        // 350 channels of one programme each; channel 1 has two more.
        for (int i = 1; i <= 350; ++i) {
            Json::Value& channel = guide.channel(0, i, 0, u"Channel " + std::u16string(1, u'A' + i % 26));
            epgtest::Guide::programme(channel, 1, kNow + 600, kNow + 1200,
                                      i == 7 ? u"channel_stub" : u"News");
            if (i == 1) {
                epgtest::Guide::programme(channel, 2, kNow + 1200, kNow + 1800, u"Late O'Brien");
                epgtest::Guide::programme(channel, 3, kNow + 1800, kNow + 2400, u"Weather");
            }
        }
        guide.channel(1, 9, 0, u"Empty");  // no programmes: a placeholder row
        ASSERT_EQ(guide.load(*folder), "");
        EpgSQLPluginVarnholt::Instance()->rebuildDB(true);
        EpgSQLPluginVarnholt::Instance()->checkDB_UpdateNeeded();
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static quorvex::test::TempDir* folder;
};
quorvex::test::TempDir* EpgBridge::folder = nullptr;

TEST_F(EpgBridge, BodiesUpToTwoMebibytesAreRead) {
    const std::string limit(2097152, ' ');
    EXPECT_EQ(request("GET", "epg2/antennas", limit).status, 200);
    const Answer over = request("GET", "epg2/antennas", limit + " ");
    EXPECT_EQ(over.status, 404);
    EXPECT_EQ(over.body, "Unable to locate URL, so go bang");

    epgtest::TestRequest chunked;
    chunked.pathInfo = "epg2/antennas";
    chunked.contentLength = -1;
    epgtest::TestResponse response;
    handleEpgRequest(chunked, response);
    EXPECT_EQ(response.status, 404);

    // A client that sends less than it announced is refused, not answered
    // from a half-read body.
    epgtest::TestRequest shortBody;
    shortBody.pathInfo = "epg2/antennas";
    shortBody.contentLength = 10;
    shortBody.input.str("abc");
    epgtest::TestResponse shortResponse;
    handleEpgRequest(shortBody, shortResponse);
    EXPECT_EQ(shortResponse.status, 404);
}

TEST_F(EpgBridge, AcceptChoosesXmlOnlyWhenItNamesXmlAndNoJson) {
    const std::pair<const char*, bool> cases[] = {{"application/xml", true},
                                                  {"text/xml;q=0.9", true},
                                                  {"application/xml, application/json", false},
                                                  {"", false},
                                                  {"APPLICATION/XML", false},
                                                  {"*/*", false}};
    for (const auto& c : cases) {
        const Answer answer = request("GET", "epg2/antennas", "", c.first);
        EXPECT_EQ(answer.status, 200) << c.first;
        EXPECT_EQ(answer.header("Content-Type"),
                  c.second ? "application/xml;charset=utf-8" : "application/json;charset=utf-8")
            << c.first;
        EXPECT_EQ(answer.body.compare(0, 5, c.second ? "<?xml" : "{\"ite"), 0)
            << c.first << ": " << answer.body;
    }
}

TEST_F(EpgBridge, PathsAndTheFallbacks) {
    struct Case {
        const char* target;
        int status;
        bool touched;
        bool body;
    };
    const Case cases[] = {
        {"epg2", 404, true, false},
        {"epg2?name=x", 404, true, false},
        {"epg2?sql=SELECT%201", 200, true, true},
        {"other", 0, false, false},  // left to the server
        {"other/channels", 404, true, false},
        {"", 404, true, true},  // "Unable to locate URL, so go bang"
        {"epg2/nothing", 400, true, false},
        {"epg2/Channels", 400, true, false},
        {"epg2/recordingSpec/more", 400, true, false},
        {"epg2/channels/cid-000-1/films", 400, true, false},
        {"epg2/programs/pid-000-1-0-1/detail/more", 400, true, false},
        {"epg2/channels/cid-000-1/programs", 200, true, true},
        {"epg2/channels/cid-000-999/programs", 404, true, false},
        {"epg2/channels/CID-000-1", 404, true, false},
    };
    for (const Case& c : cases) {
        const Answer answer = get(c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.touched, c.touched) << c.target;
        EXPECT_EQ(!answer.body.empty(), c.body) << c.target << ": " << answer.body;
        if (c.touched && c.status != 404) {
            EXPECT_EQ(answer.header("Cache-Control"), "no-cache") << c.target;
        }
    }
    EXPECT_EQ(get("epg2").header("Content-Type"), "application/json;charset=utf-8");
    const std::pair<const char*, int> methods[] = {{"HEAD", 400}, {"PATCH", 400}};
    for (const auto& m : methods) EXPECT_EQ(request(m.first, "epg2/schedules").status, m.second) << m.first;
    EXPECT_EQ(request("HEAD", "epg2/channels").status, 404);  // reaches the channel list, which refuses it
    EXPECT_EQ(request("HEAD", "epg2/programs/pid-000-1-0-1/schedule").status, 404);
}

TEST_F(EpgBridge, QueryParametersAreCheckedBeforeAnyQueryRuns) {
    const std::pair<const char*, int> cases[] = {
        {"sort=channel_num", 200},
        {"sort=bogus", 400},
        {"sort_order=up", 400},
        {"scrambled=TRUE", 400},
        {"scrambled=true", 204},
        {"start=yesterday", 400},
        {"start=2026-05-28T21:00:00Z&end=2026-05-28T20:00:00Z", 400},
        {"start=2026-05-28T21:00:00Z&end=2026-05-28T21:00:00Z", 204},
        {"select=id|name", 200},
        {"select=id,name", 400},
        // A select or a direction that names no column is the client's
        // mistake, not a statement to try.
        {"select=", 400},
        {"select=%7C", 400},
        {"select=%7C%7C", 400},
        {"sort_order=descend", 400},
        {"sort_order=descend&sort=name", 200},
        {"sort=bogus&sort=name", 200},  // the last of a name counts
        {"sort=name&sort=bogus", 400},
        {"items_max=0", 400},
        {"items_max=word", 400},
        {"items_start_index=-1", 400},
        {"items_max=", 200},  // empty counts as absent
    };
    for (const auto& c : cases)
        EXPECT_EQ(get(std::string("epg2/channels?") + c.first).status, c.second) << c.first;
    for (const char* list : {"epg2/programs?", "epg2/channels/cid-000-1/programs?"})
        for (const char* query : {"select=", "select=%7C", "sort_order=ascend"})
            EXPECT_EQ(get(std::string(list) + query).status, 400) << list << query;
}

TEST_F(EpgBridge, PagingOfChannelAndProgrammeLists) {
    struct Case {
        const char* target;
        int count;
        int start;
        int total;
        const char* firstId;
    };
    const Case cases[] = {
        {"epg2/channels", 351, 0, 351, nullptr},
        {"epg2/channels?items_start_index=10", 341, 10, 351, nullptr},
        {"epg2/channels?items_max=20&items_start_index=340", 11, 340, 351, nullptr},
        {"epg2/channels?items_max=20&items_start_index=400", 0, 400, 351, nullptr},
        {"epg2/programs", 200, 0, 352, "pid-000-1-0-1"},
        {"epg2/programs?items_start_index=300", 52, 300, 352, nullptr},
        {"epg2/programs?items_max=20&items_start_index=340", 12, 340, 352, nullptr},
        {"epg2/programs?items_max=1&sort=start&sort_order=descend", 1, 0, 352, nullptr},
        {"epg2/channels/cid-000-1/programs?items_max=2&items_start_index=1", 2, 1, 3, "pid-000-1-0-2"},
    };
    for (const Case& c : cases) {
        const Answer answer = get(c.target);
        ASSERT_EQ(answer.status, 200) << c.target;
        EXPECT_EQ(answer.json["items"].size(), static_cast<unsigned>(c.count)) << c.target;
        EXPECT_EQ(answer.json["items_count"].asInt(), c.count) << c.target;
        EXPECT_EQ(answer.json["items_start_index"].asInt(), c.start) << c.target;
        EXPECT_EQ(answer.json["items_total"].asInt(), c.total) << c.target;
        if (c.firstId) {
            EXPECT_EQ(answer.json["items"][0]["id"].asString(), c.firstId) << c.target;
        }
    }
    // The "channel_stub" row is no programme; the empty channel's placeholder is.
    const Answer stub = get("epg2/channels/cid-000-7/programs");
    EXPECT_EQ(stub.status, 204);
    EXPECT_EQ(stub.body, "{\"items\":[]}");
    const Answer placeholder = get("epg2/channels/cid-001-9/programs");
    ASSERT_EQ(placeholder.status, 200);
    EXPECT_EQ(placeholder.json["items"][0]["name"].asString(), "No information");
    EXPECT_EQ(placeholder.json["items"][0]["id"].asString(), "");
}

TEST_F(EpgBridge, RowsUnderUrlNamesWithTheirFixedFields) {
    const Answer channel = get("epg2/channels/cid-000-2");
    ASSERT_EQ(channel.status, 200);
    EXPECT_EQ(channel.body,
              "{\"antenna\":\"AIR\",\"channel_num\":\"2\",\"channel_path\":\"/ws/epg2/channels/cid-000-2\","
              "\"id\":\"cid-000-2\",\"name\":\"Channel C\",\"scrambled\":false,\"service_type\":\"TV\","
              "\"thumb_uri\":\"/ws/epg2/images/placeholder.png\",\"category\":\"TBD\"}");
    const Answer selected = get("epg2/channels?select=program_id&items_max=1");
    ASSERT_EQ(selected.status, 200);
    EXPECT_EQ(selected.json["items"][0].getMemberNames(), std::vector<std::string>{"id"});
    const Answer programme = get("epg2/programs/pid-000-1-0-2");
    ASSERT_EQ(programme.status, 200);
    EXPECT_EQ(programme.json["name"].asString(), "Late O'Brien");
    EXPECT_EQ(programme.json["channel_id"].asString(), "cid-000-1");
    EXPECT_EQ(programme.json["start"].asString(), "2026-05-28T21:46:40+01:00");
    // A filter value with a single quote matches it and stays out of the SQL text.
    const Answer quoted = get("epg2/programs?name=O%27Brien");
    ASSERT_EQ(quoted.status, 200);
    EXPECT_EQ(quoted.json["items_total"].asInt(), 1);
    EXPECT_EQ(get("epg2/programs?name=%27%20OR%201%3D1%20--").status, 204);
    const Answer two = get("epg2/channels?name=channel&program_name=late");
    ASSERT_EQ(two.status, 200);
    EXPECT_EQ(two.json["items_total"].asInt(), 1);
}

// The channel list is one row of each channel, as grouping the rows by
// channel gives it, in every order a client may ask (the list is read
// through the channel index, one row a channel, not grouped).
TEST_F(EpgBridge, TheChannelListHasTheRowsOfGroupingByChannel) {
    const struct {
        const char* query;
        const char* orderBy;
    } cases[] = {
        {"", ""},
        {"?sort=id&sort_order=descend", " ORDER BY ChannelId DESC"},
        {"?sort=id&sort_order=ascend&items_max=1000", " ORDER BY ChannelId ASC"},
    };
    for (const auto& c : cases) {
        Answer list = get(std::string("epg2/channels") + c.query);
        ASSERT_EQ(list.status, 200) << c.query;
        for (Json::Value& item : list.json["items"]) {
            item.removeMember("thumb_uri");
            item.removeMember("category");
        }
        const Answer grouped =
            get("epg2?sql=" + epgtest::urlEscaped(
                                  std::string("SELECT ChannelId, ChannelName, ChannelNumber, ChannelPath, "
                                              "AntennaType, ScrambledFlag, ServiceType FROM myView WHERE ") +
                                  kEpgChannelListRows + " GROUP BY ChannelId" + c.orderBy));
        ASSERT_EQ(grouped.status, 200) << grouped.body.substr(0, 200);
        EXPECT_EQ(list.json["items"], grouped.json["items"]) << c.query;
        EXPECT_EQ(list.json["items_total"].asUInt(), grouped.json["items"].size()) << c.query;
    }
}

// A name search costs about the same whatever the length of its text: the
// search is split into words once per request, and only its first words
// count.
TEST_F(EpgBridge, ALongNameSearchCostsAboutWhatAShortOneDoes) {
    std::string words;
    for (int i = 0; i < 7000; ++i) words += i ? "+x" : "x";  // 14 KB
    Answer shortAnswer, longAnswer;
    const double shortCost =
        quorvex::test::threadCpuSeconds([&] { shortAnswer = get("epg2/programs?name=x&items_max=1000"); });
    const double longCost = quorvex::test::threadCpuSeconds(
        [&] { longAnswer = get("epg2/programs?items_max=1000&name=" + words); });
    EXPECT_EQ(shortAnswer.status, 204);
    EXPECT_EQ(longAnswer.status, 204);
    EXPECT_LT(longCost, 3 * shortCost + 0.05) << "short " << shortCost << " s, long " << longCost << " s";
    // The words past the first 64 are not looked at.
    std::string padding = "x";
    for (int i = 1; i < 64; ++i) padding += "+x";
    EXPECT_EQ(get("epg2/programs?name=weather+" + padding).json["items_total"].asInt(), 1);
    EXPECT_EQ(get("epg2/programs?name=" + padding + "+weather").status, 204);
}

}  // namespace
