// The client statement's time: what its thread spends on the CPU, not the
// wall-clock time it waits for a core on a busy machine, up to a ceiling.
#include "ClientSqlGate.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "ThreadCpuTime.h"
#include "WaitFor.h"

namespace {

const char kRows[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 10000) SELECT x FROM c";
const char kEndless[] = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";

class EpgClientSqlTime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &m_db), SQLITE_OK);
        ClientSqlGate::install(m_db);
    }
    void TearDown() override { sqlite3_close(m_db); }

    // Steps the statement to its end; the last step's code and the rows.
    int run(const char* sql, int pauseAtRow, std::chrono::milliseconds pause, int& rows) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr), SQLITE_OK);
        int code = SQLITE_ROW;
        rows = 0;
        while ((code = sqlite3_step(statement)) == SQLITE_ROW)
            // The thread off the CPU while wall-clock time passes, as when
            // the machine's other work has its cores.
            if (++rows == pauseAtRow) std::this_thread::sleep_for(pause);
        sqlite3_finalize(statement);
        return code;
    }

    sqlite3* m_db = nullptr;
};

TEST_F(EpgClientSqlTime, WallClockTimeOffTheCpuIsNotChargedUpToTenTimesTheBudget) {
    const struct {
        int budgetMs;
        int pauseMs;
        int code;
    } cases[] = {
        {200, 500, SQLITE_DONE},
        // Past ten times its budget a statement that waits ends all the same.
        {20, 300, SQLITE_INTERRUPT},
    };
    for (const auto& c : cases) {
        const ClientSqlGate::Scope gate{std::chrono::milliseconds(c.budgetMs)};
        int rows = 0;
        EXPECT_EQ(run(kRows, 10, std::chrono::milliseconds(c.pauseMs), rows), c.code) << c.budgetMs;
        if (c.code == SQLITE_DONE) {
            EXPECT_EQ(rows, 10000);
        }
    }
}

TEST_F(EpgClientSqlTime, AStatementIsInterruptedOnceItsCpuTimeIsUsed) {
    quorvex::test::Deadline deadline(60, "an endless client statement");
    int rows = 0;
    int code = SQLITE_OK;
    const double cpu = quorvex::test::threadCpuSeconds([&] {
        const ClientSqlGate::Scope gate(std::chrono::milliseconds(200));
        code = run(kEndless, 0, std::chrono::milliseconds(0), rows);
    });
    EXPECT_EQ(code, SQLITE_INTERRUPT);
    EXPECT_GE(cpu, 0.2);
    EXPECT_GT(rows, 0);
}

}  // namespace
