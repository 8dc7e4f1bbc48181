#ifndef VARNHOLT_GUIDEDBLOCK_H
#define VARNHOLT_GUIDEDBLOCK_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Readers and writers of the guide database connection. Queries read;
// the schedule synchronisation and the rebuild write. A waiting writer
// holds new readers back, so a steady stream of queries cannot starve the
// synchronisation. A writer may go on as a reader without letting another
// writer in between. Every wait ends after 30 s with
// Container::DomainException.
//
// The lock also counts the table's generations: a writer that says it
// changes the table (Writer::changing) moves the generation on as it lets
// go (also when it ends in an exception, whatever it changed by then), so
// that what readers keep of the table knows it is gone.
class GuideDbLock {
public:
    static GuideDbLock& instance();

    void lockShared();
    void unlockShared();
    void lock();
    // changed: the table changed under the write lock.
    void unlock(bool changed);
    // From the write lock to a read lock, with no wait.
    void downgrade(bool changed);
    // The table's generation; read under either lock, it stays until the
    // lock is let go.
    uint64_t generation() const { return m_generation.load(); }

    class Reader;
    class Writer {
    public:
        Writer() { instance().lock(); }
        ~Writer() {
            if (m_held) instance().unlock(m_changing);
        }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        // The table is about to change under this writer.
        void changing() { m_changing = true; }

    private:
        friend class Reader;
        bool m_held = true;
        bool m_changing = false;
    };
    class Reader {
    public:
        Reader() { instance().lockShared(); }
        // Takes the writer's lock over: what it wrote is what this reads.
        explicit Reader(Writer& writer) {
            instance().downgrade(writer.m_changing);
            writer.m_held = false;
        }
        ~Reader() { instance().unlockShared(); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
    };

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_readers = 0;
    int m_waitingWriters = 0;
    bool m_writing = false;
    std::atomic<uint64_t> m_generation{1};
};

#endif
