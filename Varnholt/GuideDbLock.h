#ifndef VARNHOLT_GUIDEDBLOCK_H
#define VARNHOLT_GUIDEDBLOCK_H

#include <condition_variable>
#include <mutex>

// Readers and writers of the guide database connection. Queries read;
// the schedule synchronisation and the rebuild write. A waiting writer
// holds new readers back, so a steady stream of queries cannot starve the
// synchronisation. A writer may go on as a reader without letting another
// writer in between. Every wait ends after 30 s with
// Container::DomainException.
class GuideDbLock {
public:
    static GuideDbLock& instance();

    void lockShared();
    void unlockShared();
    void lock();
    void unlock();
    // From the write lock to a read lock, with no wait.
    void downgrade();

    class Reader;
    class Writer {
    public:
        Writer() { instance().lock(); }
        ~Writer() {
            if (m_held) instance().unlock();
        }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

    private:
        friend class Reader;
        bool m_held = true;
    };
    class Reader {
    public:
        Reader() { instance().lockShared(); }
        // Takes the writer's lock over: what it wrote is what this reads.
        explicit Reader(Writer& writer) {
            instance().downgrade();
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
};

#endif
