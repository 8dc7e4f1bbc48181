#ifndef QUILB_CONNECTION_H
#define QUILB_CONNECTION_H

#include <sqlite3.h>

#include <string>

// An SQLite database connection of the server's SQL wrapper. It carries the
// SQL function SEARCH_SCORE(text, search) (see SearchScore.h). Not copyable;
// the SQLite connection is in serialized mode, so one Connection may be used
// from several threads, though callers order their statements themselves.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the database of that name (":memory:" for one in memory) and
    // registers SEARCH_SCORE; raises Container::DomainException on failure.
    void open(const std::string& name);
    void close();
    // The SQLite handle; null before open().
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

#endif
