#ifndef VARNHOLT_TESTS_WATCHEDSTATEMENTS_H
#define VARNHOLT_TESTS_WATCHEDSTATEMENTS_H

// What SQLite ran for the guide while a test watched: every statement of
// every connection the test process opens (the guide's own and its
// readers), each time it ended, with the sorts it made and the steps of its
// program since it last ended. The watch is installed before main, so that
// no connection of the tests is missed.

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

namespace epgtest {

struct RanStatement {
    std::string sql;
    int sorts = 0;
    int steps = 0;
};

class WatchedStatements {
public:
    static WatchedStatements& instance() {
        static WatchedStatements statements;
        return statements;
    }
    // Whether every connection opened from now on is watched.
    static bool installed() { return s_installed; }
    void start() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ran.clear();
        m_watching = true;
    }
    std::vector<RanStatement> stop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_watching = false;
        return m_ran;
    }

private:
    static int install(sqlite3* db, char**, const void*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &WatchedStatements::ended, nullptr);
        return SQLITE_OK;
    }
    static int ended(unsigned, void*, void* statement, void*) {
        sqlite3_stmt* const ran = static_cast<sqlite3_stmt*>(statement);
        // Counted since the statement last ended.
        const int sorts = sqlite3_stmt_status(ran, SQLITE_STMTSTATUS_SORT, 1);
        const int steps = sqlite3_stmt_status(ran, SQLITE_STMTSTATUS_VM_STEP, 1);
        WatchedStatements& statements = instance();
        std::lock_guard<std::mutex> lock(statements.m_mutex);
        if (statements.m_watching) statements.m_ran.push_back({sqlite3_sql(ran), sorts, steps});
        return 0;
    }
    static inline const bool s_installed =
        sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&WatchedStatements::install)) == SQLITE_OK;

    std::mutex m_mutex;
    bool m_watching = false;
    std::vector<RanStatement> m_ran;
};

}  // namespace epgtest

#endif
