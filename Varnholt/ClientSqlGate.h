#ifndef VARNHOLT_CLIENTSQLGATE_H
#define VARNHOLT_CLIENTSQLGATE_H

#include <sqlite3.h>

#include <chrono>
#include <cstdint>

// Keeps SQL that a client sends read-only and bounded. install() gives a
// connection that runs client statements an authorizer and a progress
// handler that act only while the calling thread holds a Scope: inside it
// every action but reading, SELECT and calling functions is refused at
// compile time (ATTACH, PRAGMA, writes, schema changes, transactions), and a
// statement whose thread uses more CPU time than the scope's budget (time
// spent waiting for a core on a busy machine does not count; ten times the
// budget in wall-clock time ends it all the same), or adds more than
// kMaxStatementHeapBytes to SQLite's heap, is interrupted. No database can
// be attached at all. SQLite's heap is counted by an allocator of the gate,
// per thread and for the process, without SQLite's memory statistics (one
// mutex around every allocation of every connection).
class ClientSqlGate {
public:
    // The longest text or blob the connection makes or reads (SQLite's
    // default is a gigabyte). The guide's own values are names and titles
    // of a few hundred bytes; a client statement that builds a longer one
    // fails with "string or blob too big" before it takes the memory.
    static const int kMaxValueBytes = 65536;
    // The longest LIKE or GLOB pattern. One match is a single call, which
    // the budget cannot stop, and costs up to the pattern's length times
    // the text's: at 256 bytes against the longest value some 35 ms here,
    // where the 50,000 that SQLite allows took 3.4 s past a 2 s budget.
    static const int kMaxPatternBytes = 256;
    // What one client statement may add to SQLite's heap: its sorts and
    // temporary tables live there (not in files of the in-memory database,
    // which would count nowhere). More than the guide's table itself may
    // take (20 MiB).
    static const int64_t kMaxStatementHeapBytes = 32 * 1048576;
    // SQLite's heap in the whole process, beyond which its allocations fail
    // (within 64 KiB per thread):
    // the guide (twice, while a build runs), the connections' caches and the
    // statements of several clients at once.
    static const int64_t kMaxProcessHeapBytes = 192 * 1048576;

    // SQLite's heap in the process now, within 64 KiB per thread.
    static int64_t heapBytes();

    // Once per connection that runs client statements, before the first,
    // and again whenever its main database is replaced (the size of a
    // database's page cache goes with it).
    static void install(sqlite3* db);

    class Scope {
    public:
        // budget: CPU time of the calling thread.
        explicit Scope(std::chrono::milliseconds budget);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        // Whether the gate interrupted the statement for its memory.
        bool overMemory() const;
    };

    // Whether a compiled statement leaves the database as it is.
    static bool readOnly(sqlite3_stmt* statement);
    // Runs "vacuum;", which attaches a database of its own, on a connection
    // that otherwise attaches none; SQLite's result code. Only under the
    // database's write lock, so that no other statement runs meanwhile.
    static int vacuum(sqlite3* db);
};

#endif
