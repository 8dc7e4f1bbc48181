#include "GuideReaderPool.h"

#include <sqlite3.h>

#include <chrono>

#include "ClientSqlGate.h"
#include "Container.h"
#include "GuideDbLock.h"

const std::string& GuideReaderPool::liveName() {
    // Without a leading "/" the name is the connection's alone.
    static const std::string name = "file:epgsqlplugin-guide?vfs=memdb";
    return name;
}

GuideReaderPool& GuideReaderPool::instance() {
    static GuideReaderPool* pool = new GuideReaderPool;  // its connections outlive every request
    return *pool;
}

GuideReaderPool::Lease::Reader GuideReaderPool::take() {
    std::unique_lock<std::mutex> guard(m_mutex);
    if (!m_returned.wait_for(guard, std::chrono::seconds(30),
                             [this] { return !m_idle.empty() || m_open < kMaxReaders; }))
        Container::raiseError("no guide database connection free for 30 s");
    if (!m_idle.empty()) {
        Lease::Reader reader = std::move(m_idle.back());
        m_idle.pop_back();
        return reader;
    }
    ++m_open;
    guard.unlock();
    Lease::Reader reader;
    reader.connection = std::make_unique<Connection>();
    try {
        reader.connection->open(":memory:");
    } catch (...) {
        guard.lock();
        --m_open;
        m_returned.notify_one();
        throw;
    }
    return reader;
}

void GuideReaderPool::give(Lease::Reader reader) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_idle.push_back(std::move(reader));
    }
    m_returned.notify_one();
}

GuideReaderPool::Lease::Lease(Connection* live) : m_reader(instance().take()) {
    const uint64_t generation = GuideDbLock::instance().generation();
    if (m_reader.generation == generation) return;
    // The live bytes as they stand in this generation, viewed in place.
    sqlite3_int64 bytes = 0;
    unsigned char* data = sqlite3_serialize(live->handle(), "main", &bytes, SQLITE_SERIALIZE_NOCOPY);
    m_reader.generation = 0;
    const int code = data ? sqlite3_deserialize(m_reader.connection->handle(), "main", data, bytes, bytes,
                                                SQLITE_DESERIALIZE_READONLY)
                          : SQLITE_ERROR;
    if (code != SQLITE_OK) {
        instance().give(std::move(m_reader));
        Container::raiseError("cannot read the guide database: " + std::string(sqlite3_errstr(code)));
    }
    // The gate's page cache goes with the database it was set for.
    ClientSqlGate::install(m_reader.connection->handle());
    m_reader.generation = generation;
}

GuideReaderPool::Lease::~Lease() {
    if (m_reader.connection) instance().give(std::move(m_reader));
}
