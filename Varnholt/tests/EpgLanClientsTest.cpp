// The guide service on a network, through its web server host: a stranger
// on the LAN (another network namespace) and a program on the TV itself
// (loopback) read the broadcast guide, but the schedules and client SQL only
// when they are paired.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EpgTestHarness.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"

namespace {

using quorvex::test::NetNamespace;

// The HTTP status of a GET made from inside the namespace.
std::string statusFrom(const NetNamespace& from, const std::string& url) {
    return quorvex::test::runCommand({"ip", "netns", "exec", from.name(), "curl", "-s", "-o", "/dev/null",
                                      "-w", "%{http_code}", "--max-time", "20", url})
        .output;
}

// The status, a blank and the body of a GET made from inside the namespace.
std::string answerFrom(const NetNamespace& from, const std::string& url) {
    const std::string output = quorvex::test::runCommand({"ip", "netns", "exec", from.name(), "curl", "-s",
                                                          "-w", "\n%{http_code}", "--max-time", "20", url})
                                   .output;
    const size_t end = output.rfind('\n');
    return end == std::string::npos ? output : output.substr(end + 1) + " " + output.substr(0, end);
}

TEST(EpgLanClients, OnlyPairedClientsReadTheSchedulesOrRunSql) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    quorvex::test::TempDir folder;
    epgtest::Guide guide;
    epgtest::Guide::programme(guide.channel(0, 1, 0, u"One"), 1, 1780000600, 1780001200, u"News");
    ASSERT_EQ(guide.load(folder), "");
    NetNamespace tv, lan;
    ASSERT_TRUE(tv.create());
    ASSERT_TRUE(lan.create());
    ASSERT_TRUE(tv.link("zvepg0", "10.77.0.1/24", lan, "zvepg1", "10.77.0.2/24"));
    const std::string sql = "/ws/epg2?sql=SELECT%20ScheduleId,%20ProgramName%20FROM%20myView";
    struct Case {
        const char* paired;
        const char* lanSql;
        const char* lanSchedules;
    };
    // Pairing someone else leaves the stranger and loopback out; pairing the
    // LAN host lets it in and still leaves loopback out.
    const Case cases[] = {{"10.77.0.3", "403", "403"}, {"10.77.0.2", "200", "204"}};
    for (const Case& c : cases) {
        quorvex::test::PeerProcess host;
        ASSERT_TRUE(host.start({"ip", "netns", "exec", tv.name(), QUILBHOST, "--plugin", EPGSQLPLUGIN, "--tv",
                                folder.path() + "/guide.json", "--listen", "0.0.0.0", "--paired", c.paired}));
        const std::string lanBase = "http://10.77.0.1:" + std::to_string(host.port());
        const std::string loopback = "http://127.0.0.1:" + std::to_string(host.port());
        EXPECT_EQ(statusFrom(lan, lanBase + "/ws/epg2/channels"), "200") << c.paired;
        EXPECT_EQ(statusFrom(lan, lanBase + sql), c.lanSql) << c.paired;
        EXPECT_EQ(statusFrom(lan, lanBase + "/ws/epg2/schedules"), c.lanSchedules) << c.paired;
        EXPECT_EQ(statusFrom(tv, loopback + "/ws/epg2/channels"), "200") << c.paired;
        EXPECT_EQ(statusFrom(tv, loopback + sql), "403") << c.paired;
        EXPECT_EQ(statusFrom(tv, loopback + "/ws/epg2/schedules"), "403") << c.paired;
        host.stop();
    }
}

// A timer without title is a row of the guide's table of its own, but a
// schedule: the open programme lists do not show it to a stranger.
TEST(EpgLanClients, TimersStayOutOfTheOpenProgrammeLists) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    quorvex::test::TempDir folder;
    epgtest::Guide guide;
    epgtest::Guide::programme(guide.channel(0, 1, 0, u"One"), 1, 1780000600, 1780001200, u"News");
    Json::Value timer;
    timer["channel_type"] = 100;
    timer["major"] = 1;
    timer["minor"] = 0;
    timer["start_utc"] = 1780090000;
    timer["duration"] = 1800;
    timer["reserve"] = 1;
    guide.root()["reminders"].append(timer);
    ASSERT_EQ(guide.load(folder), "");
    NetNamespace tv, lan;
    ASSERT_TRUE(tv.create());
    ASSERT_TRUE(lan.create());
    ASSERT_TRUE(tv.link("zvepg0", "10.77.0.1/24", lan, "zvepg1", "10.77.0.2/24"));
    quorvex::test::PeerProcess host;
    ASSERT_TRUE(host.start({"ip", "netns", "exec", tv.name(), QUILBHOST, "--plugin", EPGSQLPLUGIN, "--tv",
                            folder.path() + "/guide.json", "--listen", "0.0.0.0", "--paired", "127.0.0.1"}));
    const std::string lanBase = "http://10.77.0.1:" + std::to_string(host.port()) + "/ws/epg2/";
    const std::string loopback = "http://127.0.0.1:" + std::to_string(host.port()) + "/ws/epg2/";
    // The TV itself (paired) has the timer in its schedules.
    const std::string schedules = answerFrom(tv, loopback + "schedules");
    ASSERT_EQ(schedules.substr(0, 4), "200 ");
    EXPECT_NE(schedules.find("scheduled_event"), std::string::npos) << schedules;
    struct Case {
        const char* path;
        const char* answer;
    };
    const Case cases[] = {
        {"programs", "200 "},
        {"programs?name=scheduled_event", "204 "},
        {"channels/cid-000-1/programs", "200 "},
        {"programs/pid-000-1-0-0", "404 "},  // the timer's own programme identifier
        {"programs?select=id|start|end", "200 {\"items\":[{\"end\":\"2026-05-28T21:46:40+01:00\""},
    };
    for (const Case& c : cases) {
        const std::string answer = answerFrom(lan, lanBase + c.path);
        EXPECT_EQ(answer.substr(0, std::strlen(c.answer)), c.answer) << c.path;
        EXPECT_EQ(answer.find("scheduled_event"), std::string::npos) << c.path << ": " << answer;
        EXPECT_EQ(answer.find("2026-05-29T"), std::string::npos) << c.path << ": " << answer;
        if (answer.compare(0, 4, "200 ") == 0) {
            EXPECT_NE(answer.find("\"items_total\":1}"), std::string::npos) << c.path << ": " << answer;
        }
    }
    host.stop();
}

}  // namespace
