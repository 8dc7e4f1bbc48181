#include "Statement.h"

#include <cctype>

#include "Container.h"

Statement::~Statement() {
    close();
}

void Statement::setSql(const std::string& sql) {
    close();
    m_sql = sql;
    m_next = 0;
}

bool Statement::compile() {
    if (m_stmt) sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_lastCode = SQLITE_OK;
    if (!m_connection || !m_connection->handle())
        Container::raiseError("statement without an open connection");
    const char* start = m_sql.c_str() + m_next;
    const char* tail = start;
    const int code = sqlite3_prepare_v2(m_connection->handle(), start,
                                        static_cast<int>(m_sql.size() - m_next), &m_stmt, &tail);
    m_lastCode = code;
    if (code != SQLITE_OK) {
        m_next = m_sql.size();
        Container::raiseError(sqlite3_errmsg(m_connection->handle()));
    }
    m_next += static_cast<size_t>(tail - start);
    return m_stmt != nullptr;
}

bool Statement::step() {
    if (!m_stmt) return false;
    m_lastCode = sqlite3_step(m_stmt);
    return m_lastCode == SQLITE_ROW || m_lastCode == SQLITE_DONE;
}

bool Statement::hasMoreSql() const {
    for (size_t i = m_next; i < m_sql.size(); ++i)
        if (!std::isspace(static_cast<unsigned char>(m_sql[i]))) return true;
    return false;
}

void Statement::close() {
    if (m_stmt) sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
}
