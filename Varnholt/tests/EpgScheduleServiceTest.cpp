// Schedules, recordings and device queries against the stand-in TV's
// reminder manager and recorder, through the plug-in's handler.
#include "EpgScheduleService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "EpgSQLPluginVarnholt.h"
#include "EpgTestHarness.h"

namespace {

using epgtest::Answer;
using epgtest::get;
using epgtest::request;
using epgtest::tv;

const long long kScheduleNow = 1780000000;  // 2026-05-28T20:26:40Z
const char* const kStranger = "192.0.2.7";

// A hand-made schedule one and two hours from now on AIR 1.
std::string manual(const std::string& status, const std::string& extra = "",
                   const char* start = "2026-05-28T22:30:00+01:00",
                   const char* end = "2026-05-28T23:00:00+01:00") {
    return "{\"status\": \"" + status + "\", \"channel_num\": \"1\", \"antenna\": \"AIR\", \"start\": \"" +
           start + "\", \"end\": \"" + end + "\", \"repeat\": \"ONCE\"" + extra + "}";
}

class EpgSchedules : public ::testing::Test {
protected:
    void SetUp() override {
        epgtest::Guide guide(kScheduleNow);
        Json::Value& air1 = guide.channel(0, 1, 0, u"One");
        epgtest::Guide::programme(air1, 10, kScheduleNow - 600, kScheduleNow + 600, u"On now");
        epgtest::Guide::programme(air1, 11, kScheduleNow + 3600, kScheduleNow + 7200, u"Later");
        epgtest::Guide::programme(air1, 12, kScheduleNow + 7200, kScheduleNow + 9000, u"Latest");
        Json::Value& air2 = guide.channel(0, 2, 0, u"Two");
        epgtest::Guide::programme(air2, 20, kScheduleNow + 3600, kScheduleNow + 7200, u"Two later");
        guide.root()["pvr"]["recordings"].append(Json::Value());
        guide.root()["pvr"]["recordings"][0]["mode"] = 0;
        guide.root()["pvr"]["recordings"][0]["major"] = 1;
        guide.root()["pvr"]["recordings"][0]["minor"] = 0;
        guide.root()["pvr"]["recordings"].append(guide.root()["pvr"]["recordings"][0]);
        guide.root()["pvr"]["recordings"][1]["major"] = 2;
        guide.root()["web_root"] = m_folder.path() + "/web";
        std::filesystem::create_directories(m_folder.path() + "/web/rcr");
        m_folder.write("web/rcr/RemoteControlReceiver.xml",
                       "<root><friendlyName>TV\\u00e9</friendlyName><manufacturer>Ma\\ker</manufacturer>"
                       "<modelName>X\\12</modelName><UDN>uuid:abc</UDN></root>");
        ASSERT_EQ(guide.load(m_folder), "");
        tv("{\"cmd\":\"fail\",\"adds\":0,\"updates\":0}");
        tv("{\"cmd\":\"channel_changes\"}");
        tv("{\"cmd\":\"stops\"}");
        EpgSQLPluginVarnholt::Instance()->rebuildDB(true);
        EpgSQLPluginVarnholt::Instance()->checkDB_UpdateNeeded();
    }
    static unsigned reminders() { return tv("{\"cmd\":\"reminders\"}")["reminders"].size(); }
    quorvex::test::TempDir m_folder;
};

TEST_F(EpgSchedules, BodiesAreReadAsJsonAndTheirFieldsChecked) {
    struct Case {
        std::string body;
        int status;
    };
    const Case cases[] = {
        {manual("VIEW"), 201},  // blanks after the colons
        {manual("VIEW", ", \"synopsis\": \"status report\""), 201},
        {manual("record"), 400},  // statuses are upper case
        {manual("VIEW", ", \"force\": \"maybe\""), 400},
        {manual("VIEW", ", \"force\": true"), 201},
        {manual("VIEW", ", \"unknown\": \"x\""), 201},
        {"{\"status\":\"VIEW\",\"repeat\":\"DAILY\"}", 400},
        {"{\"status\":\"VIEW\",\"repeat\":\"SERIES\",\"channel_num\":\"1\",\"antenna\":\"AIR\","
         "\"start\":\"2026-05-29T10:00:00Z\",\"end\":\"2026-05-29T11:00:00Z\"}",
         204},  // hand-made schedules only take ONCE
        {"{\"status\":\"VIEW\",\"name\":{\"nested\":1}}", 204},
        {"not json at all", 204},
        {"{}", 204},
        {"", 400},
    };
    int stored = 0;
    for (const Case& c : cases) {
        tv("{\"cmd\":\"load\",\"path\":\"" + m_folder.path() + "/guide.json\"}");
        const Answer answer = request("POST", "epg2/schedules", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        if (c.status == 201) {
            EXPECT_EQ(answer.header("Location").compare(0, 25, "/ws/epg/schedules/sch_id_"), 0) << c.body;
            ++stored;
        }
    }
    EXPECT_EQ(stored, 4);
    ws_epg_schedule* record =
        t_prase_schedule_data("{\"type\":\"RECORD\",\"status\":\"VIEW\",\"force\":\"CHECK_OVERLAP\"}", 58);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->status, "VIEW");  // the status wins over the type
    EXPECT_EQ(record->force, 2);
    t_delete_schedule(record);
}

TEST_F(EpgSchedules, HandMadeSchedulesAreStoredListedReplacedAndRemoved) {
    const Answer created = request("POST", "epg2/schedules", manual("VIEW"));
    ASSERT_EQ(created.status, 201);
    const std::string id = created.header("Location").substr(std::string("/ws/epg/schedules/").size());
    const Answer list = get("epg2/schedules");
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.json["items_total"].asInt(), 1);
    EXPECT_EQ(list.json["items"][0]["id"].asString(), id);
    EXPECT_EQ(list.json["items"][0]["program_name"].asString(), "scheduled_event");
    EXPECT_EQ(list.json["items"][0]["start"].asString(), "2026-05-28T22:30:00+01:00");
    EXPECT_EQ(list.json["items"][0]["status"].asString(), "VIEW");
    const Answer one = get("epg2/schedules/" + id);
    ASSERT_EQ(one.status, 200);
    EXPECT_EQ(one.json["method"].asString(), "Manual");

    EXPECT_EQ(request("POST", "epg2/schedules", manual("RECORD")).status, 409);  // same time
    const Answer overlap =
        request("POST", "epg2/schedules", manual("RECORD", ", \"force\": \"check_overlap\""));
    ASSERT_EQ(overlap.status, 200);
    ASSERT_EQ(overlap.json["items"].size(), 1u);
    EXPECT_EQ(overlap.json["items"][0]["id"].asString(), id);
    EXPECT_EQ(overlap.json["items"][0]["type"], overlap.json["items"][0]["status"]);
    EXPECT_EQ(reminders(), 1u);

    EXPECT_EQ(request("PUT", "epg2/schedules/" + id,
                      manual("RECORD", "", "2026-05-29T10:00:00+01:00", "2026-05-29T11:00:00+01:00"))
                  .status,
              200);
    EXPECT_EQ(get("epg2/schedules/" + id).json["status"].asString(), "RECORD");
    EXPECT_EQ(request("DELETE", "epg2/schedules/" + id).status, 200);
    EXPECT_EQ(request("DELETE", "epg2/schedules/" + id).status, 404);
    EXPECT_EQ(get("epg2/schedules").status, 204);
    EXPECT_EQ(request("POST", "epg2/schedules/sch_id_1").status, 404);
}

TEST_F(EpgSchedules, FailuresOfTheTvAreNotAnsweredAsSuccess) {
    tv("{\"cmd\":\"fail\",\"adds\":1}");
    const Answer manualAdd = request("POST", "epg2/schedules", manual("VIEW"));
    EXPECT_EQ(manualAdd.status, 500);
    EXPECT_EQ(manualAdd.body, "The TV did not store the reminder");
    EXPECT_EQ(manualAdd.header("Location"), "");
    tv("{\"cmd\":\"fail\",\"adds\":1}");
    const Answer guideAdd = request("POST", "epg2/programs/pid-000-1-0-11/schedule", "{\"status\":\"VIEW\"}");
    EXPECT_EQ(guideAdd.status, 500);
    EXPECT_EQ(reminders(), 0u);

    const Answer created = request("POST", "epg2/schedules", manual("VIEW"));
    ASSERT_EQ(created.status, 201);
    tv("{\"cmd\":\"fail\",\"updates\":1}");
    const std::string id = created.header("Location").substr(18);
    const Answer update = request("PUT", "epg2/schedules/" + id, manual("RECORD"));
    EXPECT_EQ(update.status, 500);
    EXPECT_EQ(update.body, "The TV did not change the reminder");
    EXPECT_EQ(get("epg2/schedules/" + id).json["status"].asString(), "VIEW");
}

TEST_F(EpgSchedules, OnlyPairedClientsChangeTheTvOrReadItsSchedules) {
    ASSERT_EQ(request("POST", "epg2/programs/pid-000-1-0-11/schedule", "{\"status\":\"RECORD\"}").status,
              201);
    const std::pair<const char*, const char*> refused[] = {
        {"POST", "epg2/schedules"},
        {"POST", "epg2/programs/pid-000-1-0-11/schedule"},
        {"DELETE", "epg2/programs/pid-000-1-0-11/schedule"},
        {"POST", "epg2/stopRecording"},
        // The household's reminders and recordings, and the whole table.
        {"GET", "epg2/schedules"},
        {"GET", "epg2/schedules/sch_id_1"},
        {"GET", "epg2/programs/pid-000-1-0-11/schedule"},
        {"GET", "epg2?sql=SELECT%20ScheduleId,%20ProgramName%20FROM%20myView"},
    };
    for (const auto& change : refused)
        EXPECT_EQ(request(change.first, change.second, manual("VIEW"), "", kStranger).status, 403)
            << change.first << " " << change.second;
    // Tuning to what is on now is a change too.
    EXPECT_EQ(request("POST", "epg2/programs/pid-000-1-0-10/schedule", "{\"status\":\"VIEW\"}", "", kStranger)
                  .status,
              403);
    EXPECT_EQ(reminders(), 1u);
    EXPECT_EQ(tv("{\"cmd\":\"channel_changes\"}")["changes"].size(), 0u);
    EXPECT_EQ(tv("{\"cmd\":\"stops\"}")["stops"].size(), 0u);
    // The broadcast guide and what the TV announces of itself stay open.
    const char* const open[] = {"epg2/channels", "epg2/programs",      "epg2/programs/pid-000-1-0-11",
                                "epg2/antennas", "epg2/recordingSpec", "epg2/recordingAvailable",
                                "epg2/UPnP_Info"};
    for (const char* path : open) EXPECT_EQ(request("GET", path, "", "", kStranger).status, 200) << path;
    EXPECT_FALSE(request("GET", "epg2/recordingSpec", "", "", kStranger).json["user_allow"].asBool());
    EXPECT_TRUE(get("epg2/recordingSpec").json["user_allow"].asBool());
    EXPECT_EQ(get("epg2/schedules").status, 200);
}

// A paired phone's browser carries any page's requests from the phone's
// address: a page under a name of its own that resolves to the TV (DNS
// rebinding), or one that posts from another origin, acts for nobody.
TEST_F(EpgSchedules, PagesInAPairedClientsBrowserAreNotTheClient) {
    struct Case {
        std::map<std::string, std::string> headers;
        int status;
    };
    const Case cases[] = {
        {{}, 200},  // no Host: a program, not a browser
        {{{"HTTP_HOST", "127.0.0.1:8080"}}, 200},
        {{{"HTTP_HOST", "localhost"}}, 200},
        {{{"HTTP_HOST", "[::1]:8080"}}, 200},
        {{{"HTTP_HOST", "127.0.0.1:8080"}, {"HTTP_ORIGIN", "http://127.0.0.1:8080"}}, 200},
        {{{"HTTP_HOST", "evil.example:8080"}}, 403},
        {{{"HTTP_HOST", "127.0.0.1.evil.example"}}, 403},
        {{{"HTTP_HOST", "[::1"}}, 403},
        {{{"HTTP_HOST", "127.0.0.1:8080"}, {"HTTP_ORIGIN", "null"}}, 403},
        {{{"HTTP_HOST", "127.0.0.1:8080"}, {"HTTP_ORIGIN", "https://evil.example"}}, 403},
    };
    for (const Case& c : cases) {
        const std::string what = c.headers.empty() ? "none" : c.headers.begin()->second;
        EXPECT_EQ(request("GET", "epg2/schedules", "", "", "127.0.0.1", c.headers).status == 403 ? 403 : 200,
                  c.status)
            << what;
        EXPECT_EQ(request("GET", "epg2?sql=SELECT%201%20AS%20a", "", "", "127.0.0.1", c.headers).status,
                  c.status)
            << what;
        tv("{\"cmd\":\"stops\"}");
        EXPECT_EQ(
            request("POST", "epg2/stopRecording?channel_id=cid-000-1", "", "", "127.0.0.1", c.headers).status,
            c.status)
            << what;
        EXPECT_EQ(tv("{\"cmd\":\"stops\"}")["stops"].size(), c.status == 200 ? 1u : 0u) << what;
        tv("{\"cmd\":\"pvr\",\"recordings\":[{\"mode\":0,\"major\":1,\"minor\":0}]}");
    }
}

// On a machine of several users a loopback address is everyone's: only the
// server's own user's client (the server says which) is the TV's own, and
// another user's program on loopback may neither read the household's
// schedules, run statements nor stop a recording. A paired phone is one
// whoever the server takes for its own.
TEST_F(EpgSchedules, AnotherLocalUserOnLoopbackIsNoPairedClient) {
    const struct {
        const char* address;
        const char* own;
        int status;
    } cases[] = {
        {"127.0.0.1", "1", 200}, {"::1", "1", 200},       {"127.0.0.1", "0", 403},
        {"::1", "0", 403},       {"127.0.0.2", "0", 403}, {"192.0.2.1", "0", 200},
    };
    Container::PairedClients::set({"127.0.0.1", "::1", "127.0.0.2", "192.0.2.1"});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " own " + c.own);
        const std::map<std::string, std::string> own{{"REMOTE_OWN", c.own}};
        EXPECT_EQ(request("GET", "epg2/schedules", "", "", c.address, own).status == 403 ? 403 : 200,
                  c.status);
        EXPECT_EQ(request("GET", "epg2?sql=SELECT%201%20AS%20a", "", "", c.address, own).status, c.status);
        tv("{\"cmd\":\"stops\"}");
        EXPECT_EQ(request("POST", "epg2/stopRecording?channel_id=cid-000-1", "", "", c.address, own).status,
                  c.status);
        EXPECT_EQ(tv("{\"cmd\":\"stops\"}")["stops"].size(), c.status == 200 ? 1u : 0u);
        tv("{\"cmd\":\"pvr\",\"recordings\":[{\"mode\":0,\"major\":1,\"minor\":0}]}");
    }
    Container::PairedClients::set({"127.0.0.1", "::1"});
}

TEST_F(EpgSchedules, GuideProgrammesGetSchedulesAndWhatIsOnNowTunes) {
    const Answer created =
        request("POST", "epg2/programs/pid-000-1-0-11/schedule", "{\"status\":\"RECORD\"}");
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(created.header("Location").compare(0, 25, "/ws/epg/schedules/sch_id_"), 0);
    const Answer schedule = get("epg2/programs/pid-000-1-0-11/schedule");
    ASSERT_EQ(schedule.status, 200);
    EXPECT_EQ(schedule.json["status"].asString(), "RECORD");
    EXPECT_EQ(schedule.json["method"].asString(), "EPG");
    EXPECT_EQ(get("epg2/programs/pid-000-1-0-11").json["id"].asString(), "pid-000-1-0-11");
    EXPECT_EQ(request("POST", "epg2/programs/pid-000-1-0-11/schedule", "{\"status\":\"VIEW\"}").status, 409);
    EXPECT_EQ(request("DELETE", "epg2/programs/pid-000-1-0-11/schedule").status, 200);
    EXPECT_EQ(get("epg2/programs/pid-000-1-0-11/schedule").json["status"].asString(), "NONE");
    EXPECT_EQ(request("POST", "epg2/programs/pid-000-1-0-12/schedule", "{\"status\":\"NONE\"}").status, 200);

    EXPECT_EQ(request("POST", "epg2/programs/pid-000-1-0-10/schedule", "{\"status\":\"RECORD\"}").status,
              404);
    EXPECT_EQ(request("POST", "epg2/programs/pid-000-1-0-10/schedule", "{\"status\":\"VIEW\"}").status, 200);
    EXPECT_EQ(request("POST", "epg2/schedules",
                      manual("VIEW", "", "2026-05-28T21:00:00+01:00", "2026-05-28T22:00:00+01:00"))
                  .status,
              200);
    const Json::Value changes = tv("{\"cmd\":\"channel_changes\"}")["changes"];
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0][0].asInt(), 1);
    EXPECT_EQ(reminders(), 0u);  // tuning stores nothing
    EXPECT_EQ(request("POST", "epg2/programs/pid-000-9-0-1/schedule", "{\"status\":\"VIEW\"}").status, 404);
}

TEST_F(EpgSchedules, StopRecordingStopsWhatItNamesAndAllOnlyWhenAskedForNothing) {
    EXPECT_EQ(get("epg2/stopRecording").status, 404);
    std::string tooManyPairs = "a=1";
    for (int i = 0; i < 300; ++i) tooManyPairs += "&a=1";
    struct Case {
        std::string query;
        std::string body;
        int status;
        std::vector<int> stopped;  // majors of the recordings stopped
    };
    const Case cases[] = {
        {"", "", 200, {1, 2}},  // nothing named: every recording
        {"?", "", 200, {1, 2}},
        {"?channel_id=cid-000-1", "", 200, {1}},
        {"?program_id=pid-000-2-0-20", "", 200, {2}},
        // A name that resolves nothing is passed over for the next one.
        {"?channel_id=cid-000-99&program_id=pid-000-2-0-20", "", 200, {2}},
        // Named, and nothing resolves: nothing stops.
        {"?channel_id=cid-000-99", "", 404, {}},
        {"?schedule_id=sch_id_999", "", 404, {}},
        // A selector this route does not know, or one without a value, is
        // no request to stop everything.
        {"?id=cid-000-1", "", 400, {}},
        {"?channel_id=cid-000-1&id=x", "", 400, {}},
        {"?channel_id=", "", 400, {}},
        {"?channel_id", "", 400, {}},
        {"?=cid-000-1", "", 400, {}},
        // Separators alone name nothing either: only a request without a
        // query asks for every recording.
        {"?&", "", 400, {}},
        {"?&&&", "", 400, {}},
        // Selectors in a form body are not read: refused, not taken as none.
        {"", "channel_id=cid-000-1", 400, {}},
        // A query the server cannot read (more pairs than it parses) is no
        // empty query.
        {"?" + tooManyPairs, "", 400, {}},
    };
    for (const Case& c : cases) {
        tv("{\"cmd\":\"pvr\",\"recordings\":[{\"mode\":0,\"major\":1,\"minor\":0},"
           "{\"mode\":0,\"major\":2,\"minor\":0}]}");
        tv("{\"cmd\":\"stops\"}");
        EXPECT_EQ(request("POST", "epg2/stopRecording" + c.query, c.body).status, c.status)
            << c.query << c.body;
        const Json::Value stops = tv("{\"cmd\":\"stops\"}")["stops"];
        std::vector<int> stopped;
        for (const Json::Value& stop : stops) stopped.push_back(stop["major"].asInt());
        std::sort(stopped.begin(), stopped.end());
        EXPECT_EQ(stopped, c.stopped) << c.query << c.body;
    }
}

TEST_F(EpgSchedules, RecordingAntennasAndDeviceDescription) {
    tv("{\"cmd\":\"pvr\",\"formatted\":false}");
    const Answer spec = get("epg2/recordingSpec");
    EXPECT_EQ(spec.body, "{\"function\":true,\"medium\":true,\"formatted\":false,\"user_allow\":true}");
    EXPECT_EQ(get("epg2/recordingAvailable").body, "{\"recordingAvailable\":false}");
    EXPECT_EQ(request("POST", "epg2/programs/pid-000-1-0-11/schedule", "{\"status\":\"RECORD\"}").status,
              403);
    tv("{\"cmd\":\"pvr\",\"formatted\":true}");
    EXPECT_EQ(get("epg2/recordingAvailable").body, "{\"recordingAvailable\":true}");
    EXPECT_EQ(get("epg2/antennas").body, "{\"items\":[\"AIR\"],\"items_total\":1}");
    EXPECT_EQ(request("POST", "epg2/antennas").status, 404);
    const Answer upnp = get("epg2/UPnP_Info");
    ASSERT_EQ(upnp.status, 200);
    EXPECT_EQ(upnp.json["friendlyName"].asString(), "TV\xC3\xA9");
    EXPECT_EQ(upnp.json["manufacturer"].asString(), "Maker");
    EXPECT_EQ(upnp.json["uuid"].asString(), "abc");
    EXPECT_FALSE(upnp.json.isMember("serialNumber"));
    // Cut escapes never read past the text.
    char cut[] = "<friendlyName>ab\\u00";
    QUILB_rdoc* document = QUILB_rdoc_create_root();
    t_UPnP_Info_parse_and_output(document, cut);
    char* text = nullptr;
    QUILB_rdoc_print_opt(document, QUILB_RDOC_JSON, &text, nullptr, 1);
    EXPECT_STREQ(text, "{\"friendlyName\":\"ab\"}");
    std::free(text);
    QUILB_rdoc_destroy(document);
}

}  // namespace

namespace {

TEST(EpgScheduleBodies, DeeplyNestedBodiesAreUnreadableNotFatal) {
    const std::string nested(100, '[');
    EXPECT_EQ(t_validateSchedData(nested.c_str()), 0);
    EXPECT_EQ(t_prase_schedule_data(nested.c_str(), static_cast<int>(nested.size())), nullptr);
    const std::string member = "{\"status\":\"VIEW\",\"name\":" + nested + "}";
    EXPECT_EQ(t_prase_schedule_data(member.c_str(), static_cast<int>(member.size())), nullptr);
}

}  // namespace
