#ifndef VARNHOLT_EPGSTATEMENT_H
#define VARNHOLT_EPGSTATEMENT_H

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Connection.h"
#include "Statement.h"

// A value bound to a statement's placeholder: a text, or an integer.
struct EpgSqlValue {
    EpgSqlValue(std::string value) : text(std::move(value)) {}
    EpgSqlValue(const char* value) : text(value ? value : "") {}
    static EpgSqlValue number(int64_t value) {
        EpgSqlValue bound("");
        bound.isInteger = true;
        bound.integer = value;
        return bound;
    }
    bool isInteger = false;
    int64_t integer = 0;
    std::string text;
};
using EpgBinds = std::vector<EpgSqlValue>;

// One statement of the guide plug-in, compiled and bound at construction.
// The wrapper raises Container::DomainException when the text does not
// compile; next() raises with SQLite's message when a step fails, so a
// failure never reads as the end of the rows.
class EpgStatement {
public:
    EpgStatement(Connection* connection, const std::string& sql, const EpgBinds& binds = {});
    // Binds anew after a reset (the same text, other values).
    void rebind(const EpgBinds& binds);
    // As rebind, without copying the texts: for a statement run row after
    // row, whose values must then stay as they are until its next step has
    // ended. Every placeholder must be given a value.
    void rebindInPlace(const EpgBinds& binds);
    // True with a row to read; false at the end.
    bool next();
    // Runs to completion; the last result code (SQLITE_DONE, or the error
    // code of a failed step, which is not raised).
    int run();
    sqlite3_stmt* handle() const { return m_statement.handle(); }
    const std::string& sql() const { return m_sql; }

private:
    void bind(const EpgBinds& binds, sqlite3_destructor_type lifetime);

    Statement m_statement;
    Connection* m_connection;
    std::string m_sql;
};

// The text of column i of the current row; null for NULL.
const char* epgColumnText(sqlite3_stmt* statement, int i);

#endif
