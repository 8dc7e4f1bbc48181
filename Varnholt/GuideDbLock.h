#ifndef VARNHOLT_GUIDEDBLOCK_H
#define VARNHOLT_GUIDEDBLOCK_H

#include <condition_variable>
#include <mutex>

// Readers and writers of the guide database connection. Queries read;
// the schedule synchronisation and the rebuild write. A waiting writer
// holds new readers back, so a steady stream of queries cannot starve the
// synchronisation. Every wait ends after 30 s with Container::DomainException.
class GuideDbLock {
public:
    static GuideDbLock& instance();

    void lockShared();
    void unlockShared();
    void lock();
    void unlock();

    class Reader {
    public:
        Reader() { instance().lockShared(); }
        ~Reader() { instance().unlockShared(); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
    };
    class Writer {
    public:
        Writer() { instance().lock(); }
        ~Writer() { instance().unlock(); }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
    };

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_readers = 0;
    int m_waitingWriters = 0;
    bool m_writing = false;
};

#endif
