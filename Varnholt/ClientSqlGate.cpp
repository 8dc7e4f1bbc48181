#include "ClientSqlGate.h"

namespace {

thread_local bool inScope = false;
thread_local std::chrono::steady_clock::time_point scopeDeadline;
thread_local sqlite3_int64 scopeHeapStart = 0;
thread_local bool scopeOverMemory = false;

int authorize(void*, int action, const char*, const char*, const char*, const char*) {
    if (!inScope) return SQLITE_OK;
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_RECURSIVE:
        // Functions only compute (loading extensions stays off, as SQLite
        // leaves it on a new connection).
        case SQLITE_FUNCTION:
            return SQLITE_OK;
        default:
            return SQLITE_DENY;
    }
}

// SQLite's heap is the process's: a statement's share is what the heap grew
// by since it began. Other readers that run meanwhile count against it too,
// and the process-wide limit holds for all of them together.
int progress(void*) {
    if (!inScope) return 0;
    if (std::chrono::steady_clock::now() > scopeDeadline) return 1;
    if (sqlite3_memory_used() - scopeHeapStart > ClientSqlGate::kMaxStatementHeapBytes) {
        scopeOverMemory = true;
        return 1;
    }
    return 0;
}

void limitProcessHeap() {
    const sqlite3_int64 current = sqlite3_hard_heap_limit64(-1);
    if (current == 0 || current > ClientSqlGate::kMaxProcessHeapBytes)
        sqlite3_hard_heap_limit64(ClientSqlGate::kMaxProcessHeapBytes);
}

}  // namespace

void ClientSqlGate::install(sqlite3* db) {
    limitProcessHeap();
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    // Sorts on the statement's own thread, where the progress handler and
    // the heap count see them.
    sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, 0);
    // Temporary data on SQLite's heap: the in-memory database's file system
    // would keep it in files of up to a gigabyte each.
    sqlite3_exec(db, "PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr);
    // A small page cache: the pages are in memory already, and there may be
    // many such connections.
    sqlite3_exec(db, "PRAGMA cache_size = -256;", nullptr, nullptr, nullptr);
    sqlite3_set_authorizer(db, authorize, nullptr);
    sqlite3_progress_handler(db, 1000, progress, nullptr);
}

ClientSqlGate::Scope::Scope(std::chrono::milliseconds budget) {
    inScope = true;
    scopeDeadline = std::chrono::steady_clock::now() + budget;
    scopeHeapStart = sqlite3_memory_used();
    scopeOverMemory = false;
}

ClientSqlGate::Scope::~Scope() {
    inScope = false;
}

bool ClientSqlGate::Scope::overMemory() const {
    return scopeOverMemory;
}

bool ClientSqlGate::readOnly(sqlite3_stmt* statement) {
    return statement && sqlite3_stmt_readonly(statement);
}

int ClientSqlGate::vacuum(sqlite3* db) {
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 1);
    const int code = sqlite3_exec(db, "vacuum;", nullptr, nullptr, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    return code;
}
