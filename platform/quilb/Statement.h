#ifndef QUILB_STATEMENT_H
#define QUILB_STATEMENT_H

#include <sqlite3.h>

#include <string>

#include "Connection.h"

// One statement of the server's SQL wrapper over a text that may hold
// several: compile() prepares the first statement not yet compiled and keeps
// the rest of the text for the next compile(). Rows are read and values
// bound through handle(). One thread at a time.
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void setConnection(Connection* connection) { m_connection = connection; }
    // Sets the whole text and forgets a compiled statement.
    void setSql(const std::string& sql);
    // Prepares the next statement of the text. Raises
    // Container::DomainException with SQLite's message when it does not
    // compile (or there is no connection); false when only blanks or
    // comments were left.
    bool compile();
    // Runs the compiled statement one step: true when SQLite answered a row
    // or completion, false on an error (lastCode() tells which) or when
    // nothing is compiled.
    bool step();
    // Whether the text holds something after the compiled statement.
    bool hasMoreSql() const;
    // The result code of the last step (SQLITE_ROW, SQLITE_DONE …).
    int lastCode() const { return m_lastCode; }
    void close();
    sqlite3_stmt* handle() const { return m_stmt; }

private:
    Connection* m_connection = nullptr;
    std::string m_sql;
    size_t m_next = 0;
    sqlite3_stmt* m_stmt = nullptr;
    int m_lastCode = SQLITE_OK;
};

#endif
