// Play records and heartbeats end to end: the store harness registers with
// the python control server (tests/peers/control_server.py with its
// playback-report handlers), plays simulated titles on a raised clock rate,
// is killed mid-playback and restarted; the server decrypts and checks every
// report from the wire format.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ControlServerTest.h"
#include "Time.h"

namespace quorvex {
namespace {

class PlaybackReportTest : public test::ControlServerTest {
protected:
    void SetUp() override {
        ControlServerTest::SetUp();
        provisionPsk();
        ASSERT_EQ(peer(R"({"op": "account", "quorvexid": "QID-7", "securequorvexid": "SQID-7"})"),
                  R"({"ok": true})");
    }

    // One start of the harness with the retry interval of play records at
    // 1 s: its reply lines after that of the set-up command.
    Lines run(const std::string& commands) {
        Lines replies =
            ControlServerTest::run("zelp-url " + url + "\n" + commands, {"PLAYDATA_RETRY_INTERVAL=1"});
        EXPECT_FALSE(replies.empty());
        if (!replies.empty()) {
            EXPECT_EQ(replies[0], "ok");
            replies.erase(replies.begin());
        }
        return replies;
    }
    // Creates account "1" and registers it (replies "ok 1", "ok", "ok").
    const std::string kRegister = "account-create\naccount-select 1\nzelp-register QID-7 SQID-7\n";
    // The logged exchanges of one transaction, in order.
    std::vector<base::Variant> logged(const std::string& name) {
        std::vector<base::Variant> entries;
        for (const base::Variant& entry : exchanges())
            if (entry["name"].stringValue() == name) entries.push_back(entry);
        return entries;
    }
    static int64_t number(const base::Variant& value) { return value.integer(); }
};

// A 30 s playback with heartbeats every 5 s, at three times the clock's rate:
// interval heartbeats 11 s of playback apart, the suspend and the resume
// handed over during pauses, then one play record with the session's totals.
TEST_F(PlaybackReportTest, SimulatedPlaybackSendsHeartbeatsThenItsPlayRecord) {
    const std::string parameters = peer(R"({"op": "parameters", "set": {"playbackparameters": )"
                                        R"({"sendheartbeats": true, "heartbeatinterval": 5}}})");
    ASSERT_NE(parameters.find(R"("heartbeatinterval": 5)"), std::string::npos) << parameters;
    // The registration's answer brings the parameters. Interval heartbeats
    // go out at about 5 and 16 s; the suspend after 20 s of play waits for
    // the end of the pause after the last heartbeat, the resume 16 s later
    // for the end of the pause after the suspend (or goes at once), all
    // before the playback ends at 46 s, with up to 3 s for each transaction.
    EXPECT_EQ(run(kRegister + "rate 3\npersistor\nplaysim 8001 30 20 16 end\nplaydata-drain 20\n"),
              (Lines{"ok 1", "ok", "ok", "ok", "ok 0", "ok", "ok 0"}));

    const std::vector<base::Variant> heartbeats = logged("heartbeat");
    std::vector<std::string> types;
    std::vector<int64_t> positions;
    for (const base::Variant& entry : heartbeats) {
        ASSERT_TRUE(entry["error"].isNull()) << entry["error"].stringValue();
        const base::Variant& data = entry["report"]["heartbeatdata"];
        EXPECT_EQ(number(data["movieid"]), 8001);
        EXPECT_EQ(number(data["firstpts"]["pts"]), 1);  // 600 ms, rounded
        types.push_back(data["heartbeattype"].stringValue());
        positions.push_back(number(data["lastpts"]["pts"]));
    }
    // The sender's interval runs on while the playback is paused: a slow
    // transaction moves the suspend later, and an interval heartbeat may
    // then fall between the suspend and the resume. Intervals before the
    // suspend, intervals after it, and the resume last.
    const size_t suspended = std::find(types.begin(), types.end(), "suspend") - types.begin();
    ASSERT_GE(suspended, 1u) << testing::PrintToString(types);
    ASSERT_GE(types.size(), suspended + 2) << testing::PrintToString(types);
    Lines expected(types.size(), "interval");
    expected[suspended] = "suspend";
    expected.back() = "resume";
    ASSERT_EQ(types, expected);
    // The interval heartbeats are 11 s of playback apart (the device's wall
    // clock follows the server's, which runs at the normal rate); the
    // transactions themselves take a little time.
    EXPECT_GE(positions[0], 5);
    EXPECT_LE(positions[0], 9);
    if (suspended >= 2) {
        EXPECT_GE(positions[1] - positions[0], 10);
        EXPECT_LE(positions[1] - positions[0], 15);
    }
    // Paused after 20 s of play from 600 ms, at 20600 ms: every heartbeat
    // from the suspend to the resume carries 21 s.
    for (size_t i = suspended + 1; i < positions.size(); ++i) EXPECT_EQ(positions[i], 21) << types[i];
    const base::Variant& resume = heartbeats.back()["report"]["heartbeatdata"];
    EXPECT_EQ(number(resume["playbacktime"]["total"]), 20);
    EXPECT_EQ(resume["playbacktime"]["video"][size_t(0)][size_t(0)].stringValue(), "video-1");

    const std::vector<base::Variant> records = logged("playdata");
    ASSERT_EQ(records.size(), 1u);
    const base::Variant& report = records[0]["report"];
    EXPECT_EQ(number(report["trackid"]), 1);
    EXPECT_EQ(number(report["xid"]), 4242);
    EXPECT_EQ(report["quorvexid"].stringValue(), "QID-7");
    const base::Variant& session = report["sessiondata"];
    EXPECT_EQ(number(session["movieid"]), 8001);
    EXPECT_EQ(number(session["firstpts"]["pts"]), 1);
    EXPECT_EQ(number(session["lastpts"]["pts"]), 31);
    EXPECT_GE(number(session["sessionend"]), number(session["sessionstart"]));
    const base::Variant& time = session["playbacktime"];
    EXPECT_EQ(number(time["total"]), 30);
    for (const char* kind : {"video", "audio", "timedtext"}) {
        ASSERT_EQ(time[kind].array().size(), 1u) << kind;
        EXPECT_EQ(number(time[kind][size_t(0)][size_t(1)]), 30) << kind;
    }
    // The session travelled encrypted; the server logged its clear text.
    EXPECT_NE(records[0]["payload"].stringValue().find("<zelp:sessiondata>"), std::string::npos);
    EXPECT_EQ(records[0]["document"].stringValue().find("sessiondata"), std::string::npos);
}

// Killed mid-playback: the next start reports the record as finished, with
// the values of its last save, a few seconds after start.
TEST_F(PlaybackReportTest, RecordOfAKilledPlaybackIsSentAfterTheRestart) {
    // No heartbeats; the first update saves, later ones within 900 s not.
    EXPECT_EQ(run(kRegister + "persistor\nplaysim 8002 3 0 0 open\ncrash\n"),
              (Lines{"ok 1", "ok", "ok", "ok 0", "ok"}));
    EXPECT_TRUE(logged("playdata").empty());

    const base::Stopwatch watch;
    EXPECT_EQ(run("persistor\nplaydata-drain 15\n"), (Lines{"ok 1", "ok 0"}));
    EXPECT_LT(watch.elapsed(), 12000.0);
    const std::vector<base::Variant> records = logged("playdata");
    ASSERT_EQ(records.size(), 1u);
    const base::Variant& session = records[0]["report"]["sessiondata"];
    EXPECT_EQ(number(session["movieid"]), 8002);
    EXPECT_EQ(number(session["lastpts"]["pts"]), 2);  // the first update: 1600 ms
    EXPECT_EQ(number(session["playbacktime"]["total"]), 1);
}

// A server that keeps answering "renew": each answer renews the account,
// but the record goes out again at once only once between two retry
// waits (1 s here), never in a tight loop. The record stays queued.
TEST_F(PlaybackReportTest, RenewalAnswersResendOnceBetweenRetryWaits) {
    ASSERT_EQ(peer(R"({"op": "inject", "name": "playdata", "fault": {"kind": "servererror", "actionid": 5},)"
                   R"( "times": 0})"),
              R"({"ok": true, "pending": 1})");
    // The engine is not let act on the answer: the sender does.
    EXPECT_EQ(run(kRegister + "observer refuse\npersistor\nplaysim 8003 2 0 0 end\nplaydata-drain 3\n"),
              (Lines{"ok 1", "ok", "ok", "ok", "ok 0", "ok", "ok 1"}));
    const size_t attempts = logged("playdata").size();
    EXPECT_GE(attempts, 2u);
    EXPECT_LE(attempts, 8u);
    EXPECT_EQ(logged("authenticationrenewal").size(), attempts);
}

}  // namespace
}  // namespace quorvex
