// The client SQL command: reading statements run and answer their rows;
// anything that would change the database, attach one or set a pragma is
// refused with 403 and changes nothing; a failing step is a 500.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "HeapUse.h"
#include "ThreadCpuTime.h"
#include "WaitFor.h"

#include "EpgSQLPluginVarnholt.h"
#include "EpgTestHarness.h"

namespace {

using epgtest::Answer;
using epgtest::get;

const long long kClientNow = 1780000000;

Answer sql(const std::string& text, const std::string& accept = "") {
    return epgtest::request("GET", "epg2?sql=" + epgtest::urlEscaped(text), "", accept);
}

// n rows counted up by a recursive table c(x); the select list follows.
std::string counted(int n, const std::string& select) {
    return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT " + std::to_string(n) +
           ") SELECT " + select + " FROM c";
}

const int64_t kMiB = 1048576;

std::string rows() {
    return sql("SELECT count(*) AS n FROM myView").json["items"][0]["n"].asString();
}

class EpgClientSql : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new quorvex::test::TempDir;
        epgtest::Guide guide(kClientNow);
        for (int i = 1; i <= 3; ++i) {
            Json::Value& channel = guide.channel(0, i, 0, u"Channel");
            epgtest::Guide::programme(channel, 1, kClientNow + 600, kClientNow + 1200, u"News");
        }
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
quorvex::test::TempDir* EpgClientSql::folder = nullptr;

TEST_F(EpgClientSql, ReadingStatementsAnswerTheirRowsUnderChannelNames) {
    const Answer answer =
        sql("SELECT ChannelId, ChannelName, EventId, ProgramName, count(*) FROM myView GROUP BY "
            "ChannelId ORDER BY ChannelId LIMIT 1");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body,
              "{\"items\":[{\"count(*)\":\"1\",\"id\":\"cid-000-1\",\"name\":\"Channel\",\"program_id\":"
              "\"pid-000-1-0-1\","
              "\"program_name\":\"News\"}]}");
    // The later of two columns of one name wins.
    EXPECT_EQ(sql("SELECT ProgramName, ChannelName AS ProgramName FROM myView LIMIT 1").body,
              "{\"items\":[{\"program_name\":\"Channel\"}]}");
    EXPECT_EQ(sql("SELECT 0 AS ProgramStartTime").json["items"][0]["start"].asString(),
              "1970-01-01T01:00:00+01:00");
    EXPECT_EQ(sql("SELECT NULL AS Repeat").body, "{\"items\":[{\"repeat\":null}]}");
    const Answer none = sql("SELECT * FROM myView WHERE ChannelId='none'");
    EXPECT_EQ(none.status, 204);
    EXPECT_EQ(none.body, "{\"items\":[]}");
    // Only the first statement of the text runs.
    EXPECT_EQ(sql("SELECT 1 AS a; DELETE FROM myView").status, 200);
    EXPECT_EQ(rows(), "3");
}

TEST_F(EpgClientSql, AnythingButReadingIsRefusedAndChangesNothing) {
    quorvex::test::TempDir attachFolder;
    const std::string attached = attachFolder.path() + "/x.db";
    const char* const refused[] = {"DELETE FROM myView",
                                   "DROP TABLE myView",
                                   "UPDATE myView SET ProgramName='x'",
                                   "INSERT INTO myView (ChannelId) VALUES ('x')",
                                   "CREATE TABLE t (a)",
                                   "PRAGMA max_page_count = 1",
                                   "PRAGMA writable_schema = 1",
                                   "BEGIN",
                                   "VACUUM",
                                   "WITH d AS (SELECT 1) DELETE FROM myView"};
    for (const char* text : refused) EXPECT_EQ(sql(text).status, 403) << text;
    EXPECT_EQ(sql("SELECT load_extension('x')").body, "not authorized");
    EXPECT_EQ(sql("ATTACH '" + attached + "' AS x").status, 403);
    EXPECT_NE(access(attached.c_str(), F_OK), 0) << "ATTACH made a file";
    EXPECT_EQ(rows(), "3");
    // A view definition keeps its own answer.
    EXPECT_EQ(sql("CREATE VIEW v AS SELECT 1").status, 404);
    // After all that the REST queries still answer.
    EXPECT_EQ(get("epg2/channels").json["items_total"].asInt(), 3);
}

TEST_F(EpgClientSql, FailingAndRunawayStatementsAnswer500WithTheReason) {
    const Answer failing = sql("SELECT abs(-9223372036854775807 - 1)");
    EXPECT_EQ(failing.status, 500);
    EXPECT_TRUE(failing.raised);
    EXPECT_EQ(failing.body, "integer overflow");
    const Answer unknown = sql("SELECT nosuchcolumn FROM myView");
    EXPECT_EQ(unknown.status, 500);
    EXPECT_EQ(unknown.body, "no such column: nosuchcolumn");
    quorvex::test::Deadline deadline(60, "a runaway client statement");
    const Answer endless =
        sql("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
    EXPECT_EQ(endless.status, 500);
    EXPECT_EQ(endless.body, "interrupted");
    EXPECT_EQ(sql("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c").status,
              500);
}

TEST_F(EpgClientSql, NoOneCallOfAFunctionOutlastsTheBudget) {
    // A match of a pattern is one call, which the budget (2 s of the
    // thread's CPU time) cannot interrupt; it costs about the pattern's
    // length times the text's: some 35 ms for the longest pattern allowed
    // in the optimised host, most of a second under the address checker
    // (its string checks scan the rest of the text at every step of the
    // match; 1.07 s once on a loaded machine).
    const double budget = 2.0;
    const std::string text = "printf('%.*c', 65000, 'a')";
    const auto pattern = [](const char* wildcard, int length) {
        return "('" + std::string(wildcard) + "' || printf('%.*c', " + std::to_string(length) +
               ", 'a') || 'b')";
    };
    const struct {
        std::string select;
        int status;
    } cases[] = {
        {text + " LIKE " + pattern("%", 40000), 500},
        {text + " GLOB " + pattern("*", 40000), 500},
        {text + " LIKE " + pattern("%", 253), 200},
        {text + " GLOB " + pattern("*", 253), 200},
    };
    quorvex::test::Deadline deadline(120, "a client statement of one long call");
    for (const auto& c : cases) {
        Answer answer;
        const double cpu =
            quorvex::test::threadCpuSeconds([&] { answer = sql("SELECT " + c.select + " AS v"); });
        EXPECT_EQ(answer.status, c.status) << c.select << ": " << answer.body;
        if (c.status == 500) {
            EXPECT_EQ(answer.body, "LIKE or GLOB pattern too complex") << c.select;
        }
        EXPECT_LT(cpu, budget) << c.select;
    }
}

TEST_F(EpgClientSql, AnswersAndTheirValuesAreBoundedInBytes) {
    // One value no larger than a guide needs: SQLite refuses to make it.
    const Answer value = sql("SELECT length(hex(randomblob(40000))) AS n");
    EXPECT_EQ(value.status, 500);
    EXPECT_EQ(value.body, "string or blob too big");
    EXPECT_EQ(sql("SELECT hex(randomblob(60000000))").status, 500);
    // Many values that each fit: the answer stops at its cap. Zero bytes,
    // not random ones: the race detector's tree made random ones so slowly
    // that the statement's time ran out before the answer reached its cap.
    const std::string rows =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT %d) SELECT "
        "hex(zeroblob(30000)) AS blob FROM c";
    char text[256];
    std::snprintf(text, sizeof text, rows.c_str(), 200);
    const Answer over = sql(text);
    EXPECT_EQ(over.status, 500);
    EXPECT_EQ(over.body.substr(0, 100), "client SQL answer larger than 4194304 bytes");
    std::snprintf(text, sizeof text, rows.c_str(), 60);
    const Answer under = sql(text);
    EXPECT_EQ(under.status, 200);
    EXPECT_EQ(under.json["items"].size(), 60u);
}

// What one statement's sort or temporary tables take is SQLite's heap, not
// files of the in-memory database, and one statement may take only so much.
TEST_F(EpgClientSql, AStatementsMemoryIsBounded) {
    if (!quorvex::test::heapUseCounted()) GTEST_SKIP() << "the heap is counted under a sanitizer only";
    // 3,000 sort keys of 60,000 bytes: 180 MB to sort.
    Answer large;
    const quorvex::test::HeapUse use = quorvex::test::heapUseDuring(
        [&] { large = sql(counted(3000, "x") + " ORDER BY randomblob(60000)"); });
    EXPECT_EQ(large.status, 500);
    EXPECT_EQ(large.body.substr(0, 100), "client SQL statement needs more than 33554432 bytes of memory");
    EXPECT_LT(use.peak, 64 * kMiB);
    // 300 of them fit: the sort answers.
    const Answer small = sql(counted(300, "x") + " ORDER BY randomblob(60000)");
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.json["items"].size(), 300u);
}

// Each statement is charged what it takes itself: readers that sort at the
// same time on other connections do not count against it.
TEST_F(EpgClientSql, StatementsAtOnceAreEachChargedTheirOwnMemory) {
    // 300 sort keys of 60,000 bytes each: 18 MB, under one statement's
    // bound, 72 MB for the four together.
    std::vector<Answer> answers(4);
    std::vector<std::thread> clients;
    for (Answer& answer : answers)
        clients.emplace_back([&answer] { answer = sql(counted(300, "x") + " ORDER BY randomblob(60000)"); });
    for (std::thread& client : clients) client.join();
    for (const Answer& answer : answers) {
        EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 100);
        EXPECT_EQ(answer.json["items"].size(), 300u);
    }
}

// An answer of many tiny values takes about what it sends while it is
// built, not the many times more of a tree of them.
TEST_F(EpgClientSql, AnAnswerOfTinyValuesTakesAboutItsBytes) {
    if (!quorvex::test::heapUseCounted()) GTEST_SKIP() << "the heap is counted under a sanitizer only";
    epgtest::Sent sent;
    const quorvex::test::HeapUse use = quorvex::test::heapUseDuring([&] {
        sent = epgtest::send("epg2?sql=" + epgtest::urlEscaped(counted(30000, "x % 10 AS a, x % 7 AS b")));
    });
    EXPECT_EQ(sent.status, 200);
    // 30,000 rows of two one-character values: 570 kB.
    EXPECT_GT(sent.bytes, 500000u);
    EXPECT_LT(use.peak, static_cast<int64_t>(3 * sent.bytes));
}

// The cap is on the answer as it is sent: a control character is one byte
// in SQLite, six in JSON ("\u0001") and three in XML (U+FFFD).
TEST_F(EpgClientSql, TheAnswerCapCountsTheAnswerAsSent) {
    const std::string controls = "printf('%.60000c', char(1)) AS v";
    for (const char* accept : {"", "application/xml"}) {
        // 69 rows: 4.1 MB from SQLite, 24.8 MB of JSON, 12.4 MB of XML.
        const Answer over = sql(counted(69, controls), accept);
        EXPECT_EQ(over.status, 500) << accept;
        EXPECT_EQ(over.body.substr(0, 100), "client SQL answer larger than 4194304 bytes") << accept;
        // 11 rows: 3.96 MB of JSON.
        const Answer under = sql(counted(11, controls), accept);
        EXPECT_EQ(under.status, 200) << accept;
        EXPECT_GT(under.body.size(), 1000000u) << accept;
        EXPECT_LE(under.body.size(), 4194304u) << accept;
    }
    if (!quorvex::test::heapUseCounted()) return;
    // Eight such statements at once: those beyond the statements that may
    // run at once are told to come back.
    const quorvex::test::HeapUse use = quorvex::test::heapUseDuring([&] {
        std::vector<std::thread> clients;
        for (int i = 0; i < 8; ++i)
            clients.emplace_back([&] {
                const int status = sql(counted(69, controls)).status;
                EXPECT_TRUE(status == 500 || status == 503) << status;
            });
        for (std::thread& client : clients) client.join();
    });
    EXPECT_LT(use.peak, 64 * kMiB);
}

TEST_F(EpgClientSql, OnlyPairedClientsRunIt) {
    const std::string query = "epg2?sql=" + epgtest::urlEscaped("SELECT ScheduleId, ProgramName FROM myView");
    EXPECT_EQ(epgtest::request("GET", query, "", "", "192.0.2.7").status, 403);
    EXPECT_EQ(epgtest::request("GET", query, "", "", "::1").status, 200);
    Container::PairedClients::set({"192.0.2.1"});
    EXPECT_EQ(epgtest::request("GET", query, "", "", "127.0.0.1").status, 403);
    EXPECT_EQ(epgtest::request("GET", query, "", "", "192.0.2.1").status, 200);
    Container::PairedClients::set({"127.0.0.1", "::1"});
}

}  // namespace
