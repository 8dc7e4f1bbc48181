#include "Statement.h"

#include <gtest/gtest.h>

#include "Connection.h"
#include "Container.h"
#include "SearchScore.h"

namespace {

TEST(QuilbStatement, CompileTakesTheFirstStatementAndKeepsTheRest) {
    Connection connection;
    connection.open(":memory:");
    Statement statement;
    statement.setConnection(&connection);
    statement.setSql("CREATE TABLE t (a); INSERT INTO t VALUES (1);  \n");
    ASSERT_TRUE(statement.compile());
    EXPECT_TRUE(statement.step());
    EXPECT_EQ(statement.lastCode(), SQLITE_DONE);
    EXPECT_TRUE(statement.hasMoreSql());
    ASSERT_TRUE(statement.compile());
    EXPECT_TRUE(statement.step());
    EXPECT_FALSE(statement.hasMoreSql());
    EXPECT_FALSE(statement.compile());  // nothing left
    statement.setSql("SELECT a FROM t; -- a comment");
    ASSERT_TRUE(statement.compile());
    EXPECT_TRUE(statement.step());
    EXPECT_EQ(statement.lastCode(), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement.handle(), 0), 1);
    statement.setSql("SELECT nope FROM t");
    try {
        statement.compile();
        FAIL() << "compiled";
    } catch (const Container::DomainException& error) {
        EXPECT_STREQ(error.what(), "no such column: nope");
        EXPECT_EQ(statement.lastCode(), SQLITE_ERROR);
    }
    statement.setSql("INSERT INTO t VALUES (abs(-9223372036854775807 - 1))");
    ASSERT_TRUE(statement.compile());
    EXPECT_FALSE(statement.step());
    Statement unbound;
    unbound.setSql("SELECT 1");
    EXPECT_THROW(unbound.compile(), Container::DomainException);
}

TEST(QuilbSearchScore, CountsSearchWordsThatBeginAWordOfTheText) {
    struct Case {
        const char* text;
        const char* search;
        long long score;
    };
    const Case cases[] = {{"Evening News", "news", 1},
                          {"Evening News", "eve new", 2},
                          {"Newsroom", "news", 1},
                          {"Renews", "news", 0},
                          {"O'Brien's Show", "brien", 1},
                          {"Late Show", "late late", 2},
                          {"Caf\xC3\xA9 Bar", "caf\xC3\xA9", 1},
                          {"CAF\xC3\x89", "caf\xC3\xA9", 0},
                          {"anything", "", 0},
                          {"", "x", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(quilb::searchScore(c.text, c.search), c.score) << c.text << "/" << c.search;
    Connection connection;
    connection.open(":memory:");
    Statement statement;
    statement.setConnection(&connection);
    statement.setSql(
        "SELECT SEARCH_SCORE('Evening News', 'NEWS'), SEARCH_SCORE(NULL, 'x'), SEARCH_SCORE('x', NULL)");
    ASSERT_TRUE(statement.compile());
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(sqlite3_column_int(statement.handle(), 0), 1);
    EXPECT_EQ(sqlite3_column_int(statement.handle(), 1), 0);
    EXPECT_EQ(sqlite3_column_int(statement.handle(), 2), 0);
}

}  // namespace
