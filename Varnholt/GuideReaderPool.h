#ifndef VARNHOLT_GUIDEREADERPOOL_H
#define VARNHOLT_GUIDEREADERPOOL_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Connection.h"

// Connections that read the guide database beside the one that writes it.
// SQLite runs the statements of one connection one at a time, so requests
// that read in parallel (under the guide's read lock) each lease a
// connection of their own. A reader's database is a read-only view of the
// guide's own bytes, which the writing connection keeps in memory
// (liveName()): nothing is copied, and readers do not take turns at a lock
// of a database they share, as connections to one shared in-memory
// database do for every page they read. The bytes stay where they are
// while any reader holds the read lock; a lease taken in a later table
// generation (GuideDbLock) views them anew. Readers carry the client SQL
// gate, as the writer does. Leased connections go back to the pool for the
// next request.
class GuideReaderPool {
public:
    // How many readers may be open at once; a lease beyond that waits.
    static const size_t kMaxReaders = 32;

    // The name under which the writing connection opens the guide: an
    // in-memory database of its own, whose bytes the readers view.
    static const std::string& liveName();

    class Lease {
    public:
        // A reader viewing live's database, for a caller that holds the
        // guide's read lock. Waits at most 30 s for a free connection, then
        // raises Container::DomainException; raises too when none can be
        // opened or live's bytes cannot be viewed.
        explicit Lease(Connection* live);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Connection* connection() const { return m_reader.connection.get(); }

    private:
        friend class GuideReaderPool;
        struct Reader {
            std::unique_ptr<Connection> connection;
            // The table generation whose bytes it views (0: none).
            uint64_t generation = 0;
        };
        Reader m_reader;
    };

private:
    static GuideReaderPool& instance();
    Lease::Reader take();
    void give(Lease::Reader reader);

    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<Lease::Reader> m_idle;
    size_t m_open = 0;
};

#endif
