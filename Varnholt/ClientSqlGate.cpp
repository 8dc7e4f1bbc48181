#include "ClientSqlGate.h"

#include <malloc.h>
#include <time.h>

#include <atomic>
#include <cstdlib>

namespace {

thread_local bool inScope = false;
// The scope's time is the CPU time of its thread: a statement that waits
// for a core while the machine is busy is not charged for the wait. The
// thread's CPU clock is read only once as much wall-clock time has passed
// as the statement has budget left (it cannot have used more CPU time than
// that), so a statement within its budget costs no more than a clock read
// per check.
thread_local std::chrono::nanoseconds scopeBudget{0};
// However busy the machine, a statement holds its worker at most ten times
// its budget in wall-clock time.
thread_local std::chrono::steady_clock::time_point scopeWallDeadline;
thread_local std::chrono::nanoseconds scopeCpuStart{0};
thread_local std::chrono::steady_clock::time_point scopeNextCpuCheck;
thread_local int64_t scopeHeapStart = 0;
thread_local bool scopeOverMemory = false;

// SQLite's heap, counted by its allocator below instead of by SQLite's own
// memory statistics: those take one mutex of the process around every
// allocation and release, so that readers on different connections would
// run one allocation at a time. Each thread counts exactly what it took and
// gave back (threadHeapBytes); the process's total hears of it in steps of
// kPublishStep, so that it is within that much per thread of the truth.
const int64_t kPublishStep = 65536;
std::atomic<int64_t> processHeapBytes{0};
thread_local int64_t threadHeapBytes = 0;
thread_local int64_t unpublishedBytes = 0;

void countHeap(int64_t delta) {
    threadHeapBytes += delta;
    unpublishedBytes += delta;
    if (unpublishedBytes > kPublishStep || unpublishedBytes < -kPublishStep) {
        processHeapBytes.fetch_add(unpublishedBytes, std::memory_order_relaxed);
        unpublishedBytes = 0;
    }
}

bool heapWouldExceed(int64_t more) {
    return processHeapBytes.load(std::memory_order_relaxed) + unpublishedBytes + more >
           ClientSqlGate::kMaxProcessHeapBytes;
}

int64_t blockBytes(void* block) {
    return static_cast<int64_t>(malloc_usable_size(block));
}

void* heapMalloc(int bytes) {
    if (heapWouldExceed(bytes)) return nullptr;
    void* block = std::malloc(static_cast<size_t>(bytes));
    if (block) countHeap(blockBytes(block));
    return block;
}

void heapFree(void* block) {
    if (!block) return;
    countHeap(-blockBytes(block));
    std::free(block);
}

void* heapRealloc(void* block, int bytes) {
    const int64_t before = blockBytes(block);
    if (bytes > before && heapWouldExceed(bytes - before)) return nullptr;
    void* moved = std::realloc(block, static_cast<size_t>(bytes));
    if (moved) countHeap(blockBytes(moved) - before);
    return moved;
}

int heapSize(void* block) {
    return block ? static_cast<int>(blockBytes(block)) : 0;
}

int heapRoundup(int bytes) {
    return (bytes + 7) & ~7;
}

int heapInit(void*) {
    return SQLITE_OK;
}

void heapShutdown(void*) {}

const sqlite3_mem_methods heapMethods = {heapMalloc,  heapFree, heapRealloc,  heapSize,
                                         heapRoundup, heapInit, heapShutdown, nullptr};

// Before SQLite's first use in the process (this runs as the library is
// loaded). When SQLite was set up already, the count sees nothing, and the
// gate refuses client statements rather than run them unbounded.
const bool heapCounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK &&
                         sqlite3_config(SQLITE_CONFIG_MALLOC, &heapMethods) == SQLITE_OK;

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

std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Whether the scope's thread has used its CPU time budget.
bool overTime() {
    const auto now = std::chrono::steady_clock::now();
    if (now >= scopeWallDeadline) return true;
    if (now < scopeNextCpuCheck) return false;
    const std::chrono::nanoseconds left = scopeBudget - (threadCpuTime() - scopeCpuStart);
    if (left <= std::chrono::nanoseconds::zero()) return true;
    scopeNextCpuCheck = now + left;
    return false;
}

// A statement runs on the thread of its scope (no sorter threads), so what
// that thread's count grew by since the scope began is the statement's.
int progress(void*) {
    if (!inScope) return 0;
    if (overTime()) return 1;
    if (!heapCounted || threadHeapBytes - scopeHeapStart > ClientSqlGate::kMaxStatementHeapBytes) {
        scopeOverMemory = true;
        return 1;
    }
    return 0;
}

}  // namespace

int64_t ClientSqlGate::heapBytes() {
    return processHeapBytes.load(std::memory_order_relaxed);
}

void ClientSqlGate::install(sqlite3* db) {
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kMaxPatternBytes);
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
    scopeBudget = budget;
    scopeCpuStart = threadCpuTime();
    const auto now = std::chrono::steady_clock::now();
    scopeNextCpuCheck = now + budget;
    scopeWallDeadline = now + 10 * budget;
    scopeHeapStart = threadHeapBytes;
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
