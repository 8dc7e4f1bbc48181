// Upkeep of the guide database: the change check, the rebuild by age, the
// schedule columns that follow the TV's reminders, and the database cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Container.h"
#include "EpgSQLPluginVarnholt.h"
#include "EpgTestHarness.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "WaitFor.h"

namespace {

using epgtest::Answer;
using epgtest::get;
using epgtest::tv;

const long long kUpkeepNow = 1780000000;

EpgSQLPluginVarnholt& plugin() {
    return *EpgSQLPluginVarnholt::Instance();
}

// A guide of channels on AIR with the given programme counts.
std::string loadCounts(quorvex::test::TempDir& folder, const std::vector<int>& counts,
                       const std::u16string& title) {
    epgtest::Guide guide(kUpkeepNow);
    for (size_t c = 0; c < counts.size(); ++c) {
        Json::Value& channel = guide.channel(0, static_cast<int>(c) + 1, 0, u"Channel");
        for (int p = 0; p < counts[c]; ++p)
            epgtest::Guide::programme(channel, p + 1, kUpkeepNow + 600 * p, kUpkeepNow + 600 * (p + 1),
                                      title);
    }
    return guide.load(folder);
}

std::string firstTitle() {
    return get("epg2/programs?items_max=1").json["items"][0]["name"].asString();
}

TEST(EpgUpkeep, TheChangeCheckAllowsTwentyPercentOfProgrammes) {
    quorvex::test::TempDir folder;
    struct Case {
        std::vector<int> stored;
        std::vector<int> now;
        bool changed;
    };
    const Case cases[] = {
        {{100}, {80}, false},
        {{100}, {120}, false},
        {{100}, {79}, true},
        {{100}, {121}, true},
        {{7}, {5}, false},
        {{7}, {8}, false},
        {{7}, {4}, true},
        {{7}, {9}, true},
        {{50, 50}, {50, 50}, false},
        {{50, 50}, {50, 50, 1}, true},  // one channel more
        {{50, 50}, {100}, true},
        {{50, 0}, {50}, false},  // a channel without programmes does not count
    };
    for (const Case& c : cases) {
        ASSERT_EQ(loadCounts(folder, c.stored, u"x"), "");
        plugin().checkDB_UpdateNeeded();
        EXPECT_FALSE(plugin().checkDB_UpdateNeeded());
        ASSERT_EQ(loadCounts(folder, c.now, u"x"), "");
        EXPECT_EQ(plugin().checkDB_UpdateNeeded(), c.changed)
            << c.stored.size() << ":" << c.stored[0] << " -> " << c.now.size() << ":" << c.now[0];
    }
}

TEST(EpgUpkeep, UpkeepRebuildsOnlyWhenTheLastBuildIsOlderThan600Seconds) {
    quorvex::test::TempDir folder;
    ASSERT_EQ(loadCounts(folder, {3}, u"Before"), "");
    plugin().rebuildDB(true);
    plugin().checkDB_UpdateNeeded();
    ASSERT_EQ(firstTitle(), "Before");
    ASSERT_EQ(loadCounts(folder, {3}, u"After"), "");  // same counts: no change seen
    tv("{\"cmd\":\"clock\",\"utc\":" + std::to_string(kUpkeepNow + 599) + "}");
    runUpkeep();
    EXPECT_EQ(firstTitle(), "Before");
    tv("{\"cmd\":\"advance\",\"seconds\":1}");
    runUpkeep();
    EXPECT_EQ(firstTitle(), "Before");  // 600 s: not older
    tv("{\"cmd\":\"advance\",\"seconds\":1}");
    runUpkeep();
    EXPECT_EQ(firstTitle(), "After");
    ASSERT_EQ(loadCounts(folder, {3}, u"Forced"), "");
    plugin().rebuildDB(true);
    EXPECT_EQ(firstTitle(), "Forced");
    tv("{\"cmd\":\"clock\",\"utc\":" + std::to_string(kUpkeepNow) + "}");
}

TEST(EpgUpkeep, AFailedRebuildKeepsTheOldTable) {
    quorvex::test::TempDir folder;
    ASSERT_EQ(loadCounts(folder, {3}, u"Kept"), "");
    plugin().rebuildDB(true);
    plugin().checkDB_UpdateNeeded();
    ASSERT_EQ(loadCounts(folder, {3}, std::u16string(300, u'y')), "");
    // Texts longer than SQLite's length limit make an insert of the build fail.
    sqlite3* db = EpgSQLPluginVarnholt::epgDBConnection->handle();
    const int limit = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 200);
    EXPECT_THROW(plugin().rebuildDB(true), Container::DomainException);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limit);
    const Answer answer = get("epg2/programs");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.json["items_total"].asInt(), 3);
    EXPECT_EQ(answer.json["items"][0]["name"].asString(), "Kept");
    plugin().rebuildDB(true);
    EXPECT_EQ(firstTitle(), std::string(300, 'y'));
}

// A rebuild keeps readers out only while it puts the new guide in, not
// while it reads the TV's guide cache and builds: a rebuild held in its
// load by the TV leaves requests answered.
TEST(EpgUpkeep, ReadersAreAnsweredWhileARebuildRuns) {
    quorvex::test::TempDir folder;
    ASSERT_EQ(loadCounts(folder, std::vector<int>(30, 24), u"Programme"), "");
    plugin().rebuildDB(true);
    plugin().checkDB_UpdateNeeded();
    const auto waiting = [] { return tv("{\"cmd\":\"lookup_waiting\"}")["waiting"].asBool(); };
    tv("{\"cmd\":\"hold_lookup\"}");
    std::thread rebuild([] { plugin().rebuildDB(true); });
    struct Release {
        std::thread& rebuild;
        ~Release() {
            tv("{\"cmd\":\"release_lookup\"}");
            rebuild.join();
        }
    } release{rebuild};
    ASSERT_TRUE(quorvex::test::waitFor(waiting)) << "the rebuild never looked a reminder up";
    for (int i = 0; i < 3; ++i) {
        const Answer answer = get("epg2/channels");
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.json["items_total"].asInt(), 30);
    }
    // Answered while the rebuild still waited in its load, not after the
    // hold ran out.
    EXPECT_TRUE(waiting());
}

TEST(EpgUpkeep, AGuideBeyondTheDatabaseCapIsTrimmedWhileItLoads) {
    quorvex::test::TempDir folder;
    // Every row carries its channel's name: 50 names of 1000 bytes in 400
    // rows each come to more than the 20 MiB the database may hold.
    epgtest::Guide guide(kUpkeepNow);
    for (int c = 1; c <= 50; ++c) {
        Json::Value& channel =
            guide.channel(0, c, 0, std::u16string(1000, static_cast<char16_t>(u'a' + c % 26)));
        for (int p = 0; p < 400; ++p)
            epgtest::Guide::programme(channel, p + 1, kUpkeepNow + 1500 * p, kUpkeepNow + 1500 * (p + 1),
                                      u"P");
    }
    ASSERT_EQ(guide.load(folder), "");
    plugin().rebuildDB(true);
    plugin().checkDB_UpdateNeeded();
    const Answer count =
        get("epg2?sql=SELECT%20count(*)%20AS%20n,%20max(ProgramStartTime)%20AS%20last,"
            "%20min(ProgramStartTime)%20AS%20first%20FROM%20myView");
    ASSERT_EQ(count.status, 200);
    const long long rows = std::stoll(count.json["items"][0]["n"].asString());
    EXPECT_GT(rows, 10000);
    EXPECT_LT(rows, 20000);
    EXPECT_EQ(count.json["items"][0]["first"].asString(), std::to_string(kUpkeepNow));
    // What is left out is the far end of the week, for every channel alike.
    EXPECT_LT(std::stoll(count.json["items"][0]["last"].asString()), kUpkeepNow + 1500LL * 399);
    EXPECT_EQ(get("epg2/channels").json["items_total"].asInt(), 50);
    const Answer pages = get("epg2?sql=PRAGMA%20page_count");
    EXPECT_EQ(pages.status, 403);
    // A second build of the same guide fits beside the first.
    plugin().rebuildDB(true);
    EXPECT_EQ(get("epg2/channels").json["items_total"].asInt(), 50);
}

TEST(EpgUpkeep, RequestsNeitherWalkTheGuideNorWriteTheTableUntilSomethingChanged) {
    quorvex::test::TempDir folder;
    ASSERT_EQ(loadCounts(folder, {3, 3}, u"Show"), "");
    plugin().rebuildDB(true);
    runUpkeep();  // the change check has just seen this guide
    get("epg2/channels");
    const auto walks = [] { return tv("{\"cmd\":\"queries\"}")["channel_key_queries"].asInt64(); };
    const long long walked = walks();
    const uint64_t generation = epgTableGeneration();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(get("epg2/channels").status, 200);
        ASSERT_EQ(get("epg2/programs").status, 200);
    }
    // At most one walk of the 18 TV modes (should the check period end
    // meanwhile), not one per request; no write at all.
    EXPECT_LE(walks() - walked, 18);
    EXPECT_EQ(epgTableGeneration(), generation);
    // A reminder set on the TV is written once, by the next request.
    ASSERT_TRUE(
        tv("{\"cmd\":\"remind\",\"program\":{\"mode\":0,\"major\":1,\"minor\":0,\"event\":2},\"reserve\":0}")
            ["ok"]
                .asBool());
    EXPECT_EQ(get("epg2/schedules").json["items_total"].asInt(), 1);
    EXPECT_EQ(get("epg2/schedules").json["items_total"].asInt(), 1);
    EXPECT_EQ(epgTableGeneration(), generation + 1);
    // A changed guide shows after the upkeep's check.
    ASSERT_EQ(loadCounts(folder, {3, 3, 3}, u"Show"), "");
    runUpkeep();
    EXPECT_EQ(get("epg2/channels").json["items_total"].asInt(), 3);
}

// Requests read in parallel while the TV's reminders change and the table is
// rebuilt: every answer is whole (no 500, no half-built table), and the
// schedules come and go with the reminders.
TEST(EpgUpkeep, ReadersRunBesideTheWritersOfTheTable) {
    quorvex::test::TempDir folder;
    ASSERT_EQ(loadCounts(folder, {4, 4, 4}, u"Show"), "");
    plugin().rebuildDB(true);
    runUpkeep();
    // A timer without title is a row of its own, which each rebuild drops
    // and the synchronisation adds again: no answer may come between.
    const Json::Value timer =
        tv("{\"cmd\":\"remind\",\"channel_type\":100,\"major\":3,\"minor\":0,\"start_utc\":" +
           std::to_string(kUpkeepNow + 100000) + ",\"duration\":1800,\"reserve\":1}");
    ASSERT_TRUE(timer["ok"].asBool());
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::vector<std::string> wrong;
    std::mutex wrongMutex;
    const auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(wrongMutex);
        wrong.push_back(what);
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&, r] {
            while (!done) {
                const Answer channels = get("epg2/channels");
                if (channels.status != 200 || channels.json["items_total"].asInt() != 3)
                    note("channels " + std::to_string(channels.status) + " " + channels.body.substr(0, 80));
                const Answer programmes =
                    get(r % 2 ? "epg2/programs?items_max=5" : "epg2/channels/cid-000-2/programs");
                if (programmes.status != 200) note("programmes " + std::to_string(programmes.status));
                const Answer schedules = get("epg2/schedules");
                if (schedules.status != 200 || schedules.json["items_total"].asInt() < 1)
                    note("schedules " + std::to_string(schedules.status) + " " +
                         schedules.body.substr(0, 80));
                const Answer sql = get(
                    "epg2?sql=SELECT%20count(*)%20AS%20n%20FROM%20myView%20WHERE%20ProgramName=%27Show%27");
                if (sql.status != 200 || sql.json["items"][0]["n"].asString() != "12")
                    note("sql " + std::to_string(sql.status) + " " + sql.body.substr(0, 80));
                answers += 4;
            }
        });
    quorvex::test::Deadline deadline(120, "readers beside the writers");
    for (int round = 0; round < 30; ++round) {
        const Json::Value added =
            tv("{\"cmd\":\"remind\",\"program\":{\"mode\":0,\"major\":1,\"minor\":0,\"event\":" +
               std::to_string(round % 4 + 1) + "},\"reserve\":1}");
        EXPECT_TRUE(added["ok"].asBool());
        plugin().rebuildDB(true);
        tv("{\"cmd\":\"delete_reminder\",\"uid\":" + added["uid"].asString() + "}");
        get("epg2/schedules");
    }
    // Enough answers to have met every writer.
    EXPECT_TRUE(quorvex::test::waitFor([&] { return answers >= 200; }, 60000));
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_TRUE(wrong.empty()) << wrong.size()
                               << " wrong answers, the first: " << (wrong.empty() ? "" : wrong[0]);
    tv("{\"cmd\":\"delete_reminder\",\"uid\":" + timer["uid"].asString() + "}");
    EXPECT_EQ(get("epg2/schedules").status, 204);
}

// Rebuilds that keep coming while reminders go one by one: each answer
// after a deletion lists exactly the reminders left, though every rebuild
// drops the timer's row and writes the columns as the TV had them when it
// began. Many reminders make each synchronisation long enough for the next
// rebuild to be waiting when it ends.
TEST(EpgUpkeep, AnswersFollowTheRemindersWhileRebuildsKeepComing) {
    quorvex::test::TempDir folder;
    ASSERT_EQ(loadCounts(folder, std::vector<int>(8, 24), u"Show"), "");
    plugin().rebuildDB(true);
    runUpkeep();
    std::vector<std::string> uids;
    for (int major = 1; major <= 8; ++major)
        for (int event = 1; event <= 24; event += 4) {
            const Json::Value added =
                tv("{\"cmd\":\"remind\",\"program\":{\"mode\":0,\"major\":" + std::to_string(major) +
                   ",\"minor\":0,\"event\":" + std::to_string(event) + "},\"reserve\":0}");
            ASSERT_TRUE(added["ok"].asBool());
            uids.push_back(added["uid"].asString());
        }
    const Json::Value timer =
        tv("{\"cmd\":\"remind\",\"channel_type\":100,\"major\":3,\"minor\":0,\"start_utc\":" +
           std::to_string(kUpkeepNow + 100000) + ",\"duration\":1800,\"reserve\":1}");
    ASSERT_TRUE(timer["ok"].asBool());
    uids.push_back(timer["uid"].asString());
    std::set<std::string> left;
    for (const std::string& uid : uids) left.insert("sch_id_" + uid);
    quorvex::test::Deadline deadline(120, "answers while rebuilds keep coming");
    std::atomic<bool> done{false};
    std::thread rebuilder([&] {
        while (!done) plugin().rebuildDB(true);
    });
    std::vector<std::string> wrong;
    const size_t deleted = 6;
    for (size_t i = 0; i < deleted; ++i) {
        tv("{\"cmd\":\"delete_reminder\",\"uid\":" + uids[i] + "}");
        left.erase("sch_id_" + uids[i]);
        const Answer schedules = get("epg2/schedules");
        std::set<std::string> listed;
        for (const Json::Value& item : schedules.json["items"]) listed.insert(item["id"].asString());
        if (schedules.status != 200 || listed != left)
            wrong.push_back("schedules " + std::to_string(schedules.status) + ": " +
                            std::to_string(listed.size()) + " listed, " + std::to_string(left.size()) +
                            " left");
        const Answer sql =
            get("epg2?sql=SELECT%20count(*)%20AS%20n%20FROM%20myView%20WHERE%20NOT%20ScheduleId=%27%27");
        if (sql.status != 200 || sql.json["items"][0]["n"].asString() != std::to_string(left.size()))
            wrong.push_back("sql " + std::to_string(sql.status) + " " + sql.body.substr(0, 80));
    }
    done = true;
    rebuilder.join();
    EXPECT_TRUE(wrong.empty()) << wrong.size()
                               << " wrong answers, the first: " << (wrong.empty() ? "" : wrong[0]);
    for (size_t i = deleted; i < uids.size(); ++i)
        tv("{\"cmd\":\"delete_reminder\",\"uid\":" + uids[i] + "}");
    EXPECT_EQ(get("epg2/schedules").status, 204);
}

class EpgScheduleColumns : public ::testing::Test {
protected:
    void SetUp() override {
        epgtest::Guide guide(kUpkeepNow);
        for (int c = 1; c <= 3; ++c) {
            Json::Value& channel = guide.channel(0, c, 0, u"Channel");
            for (int p = 1; p <= 3; ++p)
                epgtest::Guide::programme(channel, p, kUpkeepNow + 3600 * p, kUpkeepNow + 3600 * (p + 1),
                                          u"Show");
        }
        ASSERT_EQ(guide.load(m_folder), "");
        plugin().rebuildDB(true);
        plugin().checkDB_UpdateNeeded();
    }
    static std::string scheduleOf(const std::string& programId) {
        return get("epg2?sql=SELECT%20ScheduleId%20FROM%20myView%20WHERE%20EventId=%27" + programId + "%27")
            .body;
    }
    quorvex::test::TempDir m_folder;
};

TEST_F(EpgScheduleColumns, RemindersSetAndRemovedOnTheTvShowInTheNextAnswer) {
    const Json::Value added =
        tv("{\"cmd\":\"remind\",\"program\":{\"mode\":0,\"major\":2,\"minor\":0,\"event\":2},\"reserve\":0}");
    ASSERT_TRUE(added["ok"].asBool());
    const std::string id = "sch_id_" + added["uid"].asString();
    const Answer list = get("epg2/schedules");
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.json["items_total"].asInt(), 1);
    EXPECT_EQ(list.json["items"][0]["id"].asString(), id);
    EXPECT_EQ(list.json["items"][0]["program_id"].asString(), "pid-000-2-0-2");
    EXPECT_EQ(list.json["items"][0]["repeat"].asString(), "ONCE");
    EXPECT_EQ(scheduleOf("pid-000-2-0-2"), "{\"items\":[{\"schedule_id\":\"" + id + "\"}]}");

    tv("{\"cmd\":\"delete_reminder\",\"uid\":" + added["uid"].asString() + "}");
    EXPECT_EQ(get("epg2/schedules").status, 204);
    EXPECT_EQ(scheduleOf("pid-000-2-0-2"), "{\"items\":[{\"schedule_id\":null}]}");
    EXPECT_EQ(get("epg2/channels").json["items_total"].asInt(), 3);
}

TEST_F(EpgScheduleColumns, TimersWithoutTitleAreRowsOfTheirOwn) {
    tv("{\"cmd\":\"remind\",\"channel_type\":100,\"major\":3,\"minor\":0,\"start_utc\":" +
       std::to_string(kUpkeepNow + 100000) + ",\"duration\":1800,\"reserve\":1}");
    for (int round = 0; round < 2; ++round) {
        const Answer list = get("epg2/schedules");
        ASSERT_EQ(list.status, 200);
        ASSERT_EQ(list.json["items_total"].asInt(), 1);
        EXPECT_EQ(list.json["items"][0]["program_name"].asString(), "scheduled_event");
        EXPECT_EQ(list.json["items"][0]["channel_path"].asString(), "");
        EXPECT_EQ(list.json["items"][0]["status"].asString(), "RECORD");
    }
    // A rebuild drops the timer's row with the old table; the next answer
    // has it again.
    plugin().rebuildDB(true);
    EXPECT_EQ(get("epg2/schedules").json["items_total"].asInt(), 1);
    // A reminder whose channel is gone stops the ones after it until the TV
    // has the channel again.
    tv("{\"cmd\":\"remind\",\"channel_type\":100,\"major\":9,\"minor\":0,\"start_utc\":" +
       std::to_string(kUpkeepNow + 200000) + ",\"duration\":60}");
    tv("{\"cmd\":\"remind\",\"program\":{\"mode\":0,\"major\":1,\"minor\":0,\"event\":1},\"reserve\":0}");
    EXPECT_EQ(get("epg2/schedules").json["items_total"].asInt(), 1);
}

TEST_F(EpgScheduleColumns, ATimerRowMakesRoomInAFullDatabase) {
    sqlite3* db = EpgSQLPluginVarnholt::epgDBConnection->handle();
    auto count = [db](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        long long n = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            n = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return n;
    };
    // A few pages more than in use, filled to the last byte: programmes of
    // 1000 bytes that start far ahead, then small ones that start first.
    const long long pages = count("PRAGMA page_count;");
    ASSERT_EQ(sqlite3_exec(db, ("PRAGMA max_page_count = " + std::to_string(pages + 8) + ";").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    int code = SQLITE_OK;
    for (int n = 0; code == SQLITE_OK && n < 1000; ++n)
        code = sqlite3_exec(
            db,
            ("INSERT INTO myView (ChannelId, ChannelName, EventId, ProgramName, ProgramStartTime, "
             "ScheduleId) VALUES ('cid-big', 'Big', 'pid-big-" +
             std::to_string(n) + "', printf('%.1000c', 'x'), " + std::to_string(4000000000LL + n) + ", '');")
                .c_str(),
            nullptr, nullptr, nullptr);
    ASSERT_EQ(code, SQLITE_FULL);
    code = SQLITE_OK;
    for (int n = 0; code == SQLITE_OK && n < 10000; ++n)
        code = sqlite3_exec(db,
                            ("INSERT INTO myView (ChannelId, EventId, ScheduleId) VALUES ('cid-small', 'p" +
                             std::to_string(n) + "', '');")
                                .c_str(),
                            nullptr, nullptr, nullptr);
    ASSERT_EQ(code, SQLITE_FULL);
    const long long big = count("SELECT count(*) FROM myView WHERE ChannelId='cid-big';");

    tv("{\"cmd\":\"remind\",\"channel_type\":100,\"major\":3,\"minor\":0,\"start_utc\":" +
       std::to_string(kUpkeepNow + 100000) + ",\"duration\":1800,\"reserve\":1}");
    const Answer list = get("epg2/schedules");
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.json["items_total"].asInt(), 1);
    EXPECT_EQ(list.json["items"][0]["program_name"].asString(), "scheduled_event");
    // The programmes that start last made the room; the guide's own stay.
    EXPECT_EQ(count("SELECT count(*) FROM myView WHERE ChannelId='cid-big';"), big - 5);
    EXPECT_EQ(count("SELECT max(ProgramStartTime) FROM myView WHERE ChannelId='cid-big';"),
              4000000000LL + big - 6);
    EXPECT_EQ(count("SELECT count(*) FROM myView WHERE ProgramName='Show';"), 9);
}

}  // namespace

namespace {

TEST(EpgLoading, ProgrammesUpToSevenDaysAheadAreLoaded) {
    quorvex::test::TempDir folder;
    epgtest::Guide guide(kUpkeepNow, 60, true);  // the TV's local clock runs two hours ahead of UTC
    Json::Value& channel = guide.channel(0, 1, 0, u"Channel");
    epgtest::Guide::programme(channel, 1, kUpkeepNow - 7200, kUpkeepNow - 3600, u"Past");
    epgtest::Guide::programme(channel, 2, kUpkeepNow + 604800, kUpkeepNow + 604800 + 60, u"Last");
    epgtest::Guide::programme(channel, 3, kUpkeepNow + 604801, kUpkeepNow + 604900, u"Too far");
    epgtest::Guide::programme(channel, 4, kUpkeepNow + 604800 + 3600, kUpkeepNow + 604800 + 7200,
                              u"Too far by the zone");
    guide.channel(0, 2, 0, u"");  // no name, no programmes
    ASSERT_EQ(guide.load(folder), "");
    plugin().rebuildDB(true);
    plugin().checkDB_UpdateNeeded();
    const Answer answer = get("epg2?sql=SELECT%20ProgramName,%20ChannelName,%20EventId%20FROM%20myView");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body,
              "{\"items\":[{\"name\":\"Channel\",\"program_id\":\"pid-000-1-0-1\",\"program_name\":\"Past\"},"
              "{\"name\":\"Channel\",\"program_id\":\"pid-000-1-0-2\",\"program_name\":\"Last\"},"
              "{\"name\":\"\",\"program_id\":\"\",\"program_name\":\"No information\"}]}");
    tv("{\"cmd\":\"clock\",\"dst\":false}");
}

// The routes a client reads, with their answers for that guide.
const std::pair<const char*, int> kEveryRoute[] = {{"epg2/channels", 200},
                                                   {"epg2/channels/cid-000-1", 200},
                                                   {"epg2/channels/cid-000-1/programs", 200},
                                                   {"epg2/programs", 200},
                                                   {"epg2/programs/pid-000-1-0-1", 200},
                                                   {"epg2/programs/pid-000-1-0-1/schedule", 200},
                                                   {"epg2/schedules", 204},
                                                   {"epg2/recordingAvailable", 200},
                                                   {"epg2/recordingSpec", 200},
                                                   {"epg2/antennas", 200},
                                                   {"epg2?sql=SELECT%20count(*)%20FROM%20myView", 200}};

// A guide with one title and one channel name of 200 KB each.
std::string loadLongTexts(quorvex::test::TempDir& folder) {
    epgtest::Guide guide(kUpkeepNow);
    const std::u16string huge(100000, u'\u00e9');
    Json::Value& channel = guide.channel(0, 1, 0, u"Channel " + huge);
    epgtest::Guide::programme(channel, 1, kUpkeepNow + 600, kUpkeepNow + 1200, u"Show " + huge);
    epgtest::Guide::programme(guide.channel(0, 2, 0, u"Two"), 1, kUpkeepNow + 600, kUpkeepNow + 1200,
                              u"News");
    return guide.load(folder);
}

// A guide text longer than the guide keeps is cut where it loads (the
// length limit of client statements is not the loader's), and every route
// answers as with any other guide.
TEST(EpgLoading, LongGuideTextsAreCutAndEveryRouteStillAnswers) {
    std::mutex mutex;
    std::vector<std::string> warnings;
    Container::Logger::setSink(
        [&](Container::Logger::Level level, const std::string&, const std::string& text) {
            std::lock_guard<std::mutex> guard(mutex);
            if (level == Container::Logger::WARNING) warnings.push_back(text);
        },
        Container::Logger::WARNING);
    quorvex::test::TempDir folder;
    ASSERT_EQ(loadLongTexts(folder), "");
    EXPECT_NO_THROW(plugin().rebuildDB(true));
    plugin().checkDB_UpdateNeeded();
    for (const auto& route : kEveryRoute) EXPECT_EQ(get(route.first).status, route.second) << route.first;
    const Answer programme = get("epg2/programs/pid-000-1-0-1");
    const std::string name = programme.json["name"].asString();
    const std::string channelName = programme.json["channel_name"].asString();
    EXPECT_EQ(name.size(), 4095u);  // whole characters of two bytes
    EXPECT_EQ(name.substr(0, 7), "Show \xc3\xa9");
    EXPECT_EQ(channelName.size(), 4096u);  // after "Channel ", 4096 ends a character
    EXPECT_EQ(get("epg2/programs/pid-000-2-0-1").json["name"].asString(), "News");
    Container::Logger::setSink(nullptr);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "2 guide texts longer than 4096 bytes were cut\n"),
              warnings.end())
        << ::testing::PrintToString(warnings);
}

// The same guide as the host's first: its first build loads it too.
TEST(EpgLoading, AFirstBuildWithLongGuideTextsAnswersEveryRoute) {
    quorvex::test::TempDir folder;
    ASSERT_EQ(loadLongTexts(folder), "");
    quorvex::test::PeerProcess host;
    ASSERT_TRUE(host.start({QUILBHOST, "--plugin", EPGSQLPLUGIN, "--tv", folder.path() + "/guide.json"}));
    const std::string base = "http://127.0.0.1:" + std::to_string(host.port()) + "/ws/";
    for (const auto& route : kEveryRoute)
        EXPECT_EQ(quorvex::test::runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                             "--max-time", "20", base + route.first})
                      .output,
                  std::to_string(route.second))
            << route.first;
    host.stop();
}

}  // namespace
