// A request that names a channel, a programme or a schedule, and the
// schedule synchronisation before it, read that key's rows through an index:
// no statement they run scans the whole table in its plan.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "EpgSQLPluginVarnholt.h"
#include "EpgTestHarness.h"
#include "WatchedStatements.h"

namespace {

using epgtest::Answer;
using epgtest::get;
using epgtest::tv;

const long long kIndexesNow = 1780000000;

std::vector<std::string> column(sqlite3* db, const std::string& sql, int i) {
    std::vector<std::string> out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return {"(" + sql + ")"};
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        out.push_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(statement);
    return out;
}

// The steps of the statement's plan, on the guide's own connection, that
// read the whole table: a scan of the table, or of an index that is not
// partial (a partial index holds only the rows its condition names).
std::vector<std::string> wholeTableSteps(const std::string& sql) {
    sqlite3* const db = EpgSQLPluginVarnholt::epgDBConnection->handle();
    std::set<std::string> partial;
    sqlite3_stmt* indexes = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM pragma_index_list('myView') WHERE partial;", -1, &indexes,
                       nullptr);
    while (sqlite3_step(indexes) == SQLITE_ROW)
        partial.insert(reinterpret_cast<const char*>(sqlite3_column_text(indexes, 0)));
    sqlite3_finalize(indexes);
    std::vector<std::string> found;
    for (const std::string& step : column(db, "EXPLAIN QUERY PLAN " + sql, 3)) {
        if (step.compare(0, 11, "SCAN myView") != 0) continue;
        const size_t index = step.find("INDEX ");
        if (index == std::string::npos || !partial.count(step.substr(index + 6))) found.push_back(step);
    }
    return found;
}

TEST(EpgIndexes, RequestsForAKeyReadNoWholeTable) {
    ASSERT_TRUE(epgtest::WatchedStatements::installed());
    quorvex::test::TempDir folder;
    epgtest::Guide guide(kIndexesNow);
    guide.week(30, kIndexesNow);
    guide.channel(0, 31, 0, u"Empty");
    ASSERT_EQ(guide.load(folder), "");
    EpgSQLPluginVarnholt::Instance()->rebuildDB(true);
    EpgSQLPluginVarnholt::Instance()->checkDB_UpdateNeeded();
    const auto remind = [](int major, int event) {
        return tv("{\"cmd\":\"remind\",\"program\":{\"mode\":0,\"major\":" + std::to_string(major) +
                  ",\"minor\":0,\"event\":" + std::to_string(event) + "},\"reserve\":0}")["uid"]
            .asInt();
    };
    const int scheduled = remind(2, 5);
    // A timer without a guide programme: a row of its own.
    const int timer = tv("{\"cmd\":\"remind\",\"channel_type\":100,\"major\":3,\"minor\":0,\"start_utc\":" +
                         std::to_string(kIndexesNow + 7200) + ",\"duration\":600,\"reserve\":0}")["uid"]
                          .asInt();
    const std::string schedule = "sch_id_" + std::to_string(scheduled);
    struct Case {
        std::string target;
        int status;
        // Changed on the TV first: the request brings the schedules in step.
        bool remindFirst;
    };
    const Case cases[] = {
        {"epg2/channels/cid-000-2", 200, true},
        {"epg2/channels/cid-000-30", 200, false},
        {"epg2/channels/cid-000-31", 200, false},
        {"epg2/channels/cid-000-99", 404, false},
        {"epg2/channels/cid-000-30/programs?items_max=5", 200, false},
        {"epg2/channels/cid-000-99/programs", 404, false},
        {"epg2/programs/pid-000-1-0-1", 200, true},
        {"epg2/programs/pid-000-30-0-168", 200, false},
        {"epg2/programs/pid-000-99-0-1", 404, false},
        {"epg2/programs/pid-000-30-0-168/detail", 404, false},
        {"epg2/programs/pid-000-99-0-1/detail", 404, false},
        {"epg2/programs/pid-000-2-0-5/schedule", 200, false},
        {"epg2/programs/pid-000-30-0-168/schedule", 200, false},
        {"epg2/programs/pid-000-99-0-1/schedule", 404, false},
        {"epg2/schedules", 200, true},
        {"epg2/schedules/" + schedule, 200, false},
        {"epg2/schedules/sch_id_" + std::to_string(timer), 200, false},
        {"epg2/schedules/sch_id_999", 404, false},
    };
    int reminders = 0;
    for (const Case& c : cases) {
        // Each change on the TV is one reminder more and one less.
        if (c.remindFirst) {
            tv("{\"cmd\":\"delete_reminder\",\"uid\":" + std::to_string(remind(4, 10 + reminders++)) + "}");
            remind(5, 10 + reminders++);
        }
        epgtest::WatchedStatements::instance().start();
        const Answer answer = get(c.target);
        const std::vector<epgtest::RanStatement> ran = epgtest::WatchedStatements::instance().stop();
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_FALSE(ran.empty()) << c.target;
        std::set<std::string> checked;
        for (const epgtest::RanStatement& statement : ran)
            if (checked.insert(statement.sql).second)
                for (const std::string& step : wholeTableSteps(statement.sql))
                    ADD_FAILURE() << c.target << " reads the whole table (" << step << ") in\n  "
                                  << statement.sql;
    }
}

// What the TV's guide cache is asked for one programme: the channel the
// table names, in its own TV mode, and that channel's programmes, wherever
// the programme stands in the guide.
TEST(EpgIndexes, AProgrammeIsLookedUpAmongItsChannelsProgrammes) {
    quorvex::test::TempDir folder;
    epgtest::Guide guide(kIndexesNow);
    for (const int mode : {0, 1, 3})
        for (int c = 1; c <= 20; ++c) {
            Json::Value& channel = guide.channel(mode, c, 0);
            for (int p = 1; p <= 24; ++p)
                epgtest::Guide::programme(channel, p, kIndexesNow + 3600LL * p,
                                          kIndexesNow + 3600LL * (p + 1));
            channel["programs"][0]["text"] = epgtest::hex16(u"About it");
        }
    ASSERT_EQ(guide.load(folder), "");
    EpgSQLPluginVarnholt::Instance()->rebuildDB(true);
    EpgSQLPluginVarnholt::Instance()->checkDB_UpdateNeeded();
    tv("{\"cmd\":\"remind\",\"program\":{\"mode\":3,\"major\":20,\"minor\":0,\"event\":3},\"reserve\":0}");
    get("epg2/channels");  // the schedules in step
    struct Case {
        const char* target;
        int status;
    };
    const Case cases[] = {
        {"epg2/programs/pid-000-1-0-1/detail", 200},    {"epg2/programs/pid-003-20-0-1/detail", 200},
        {"epg2/programs/pid-003-20-0-2/detail", 404},   {"epg2/programs/pid-000-1-0-3/schedule", 200},
        {"epg2/programs/pid-003-20-0-3/schedule", 200},
    };
    const auto queries = [] { return tv("{\"cmd\":\"queries\"}"); };
    for (const Case& c : cases) {
        const Json::Value before = queries();
        EXPECT_EQ(get(c.target).status, c.status) << c.target;
        const Json::Value after = queries();
        EXPECT_LE(after["programme_queries"].asInt64() - before["programme_queries"].asInt64(), 1)
            << c.target;
        EXPECT_LE(after["channel_key_queries"].asInt64() - before["channel_key_queries"].asInt64(), 1)
            << c.target;
    }
    const Answer schedule = get("epg2/programs/pid-003-20-0-3/schedule");
    EXPECT_EQ(schedule.json["source_path"].asString(), "/ws/epg2/channels/cid-003-20");
    EXPECT_EQ(get("epg2/programs/pid-003-20-0-1/detail").json["synopsis"].asString(), "About it");
}

}  // namespace
