#include "EpgStatement.h"

#include "Container.h"

EpgStatement::EpgStatement(Connection* connection, const std::string& sql, const EpgBinds& binds)
    : m_connection(connection), m_sql(sql) {
    m_statement.setConnection(connection);
    m_statement.setSql(sql);
    if (!m_statement.compile()) Container::raiseError("empty statement: " + sql);
    rebind(binds);
}

void EpgStatement::rebind(const EpgBinds& binds) {
    sqlite3_reset(m_statement.handle());
    sqlite3_clear_bindings(m_statement.handle());
    bind(binds, SQLITE_TRANSIENT);
}

void EpgStatement::rebindInPlace(const EpgBinds& binds) {
    sqlite3_reset(m_statement.handle());
    if (static_cast<int>(binds.size()) != sqlite3_bind_parameter_count(m_statement.handle()))
        Container::raiseError("values for " + std::to_string(binds.size()) + " of the placeholders of " +
                              m_sql);
    bind(binds, SQLITE_STATIC);
}

void EpgStatement::bind(const EpgBinds& binds, sqlite3_destructor_type lifetime) {
    sqlite3_stmt* statement = m_statement.handle();
    for (size_t i = 0; i < binds.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        const int code = binds[i].isInteger
                             ? sqlite3_bind_int64(statement, index, binds[i].integer)
                             : sqlite3_bind_text(statement, index, binds[i].text.c_str(),
                                                 static_cast<int>(binds[i].text.size()), lifetime);
        if (code != SQLITE_OK) Container::raiseError(sqlite3_errmsg(m_connection->handle()));
    }
}

bool EpgStatement::next() {
    const int code = sqlite3_step(m_statement.handle());
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    Container::raiseError(sqlite3_errmsg(m_connection->handle()));
}

int EpgStatement::run() {
    int code = SQLITE_ROW;
    while (code == SQLITE_ROW) code = sqlite3_step(m_statement.handle());
    return code;
}

const char* epgColumnText(sqlite3_stmt* statement, int i) {
    return reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
}
