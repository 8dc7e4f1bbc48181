#include "GuideDbLock.h"

#include <chrono>

#include "Container.h"

namespace {

const std::chrono::seconds kDeadline(30);

}  // namespace

GuideDbLock& GuideDbLock::instance() {
    static GuideDbLock lock;
    return lock;
}

void GuideDbLock::lockShared() {
    std::unique_lock<std::mutex> guard(m_mutex);
    if (!m_changed.wait_for(guard, kDeadline, [this] { return !m_writing && m_waitingWriters == 0; }))
        Container::raiseError("guide database busy for 30 s");
    ++m_readers;
}

void GuideDbLock::unlockShared() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (--m_readers == 0) m_changed.notify_all();
}

void GuideDbLock::lock() {
    std::unique_lock<std::mutex> guard(m_mutex);
    ++m_waitingWriters;
    const bool got = m_changed.wait_for(guard, kDeadline, [this] { return !m_writing && m_readers == 0; });
    --m_waitingWriters;
    if (!got) {
        m_changed.notify_all();
        Container::raiseError("guide database busy for 30 s");
    }
    m_writing = true;
}

void GuideDbLock::unlock(bool changed) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (changed) ++m_generation;
    m_writing = false;
    m_changed.notify_all();
}

void GuideDbLock::downgrade(bool changed) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (changed) ++m_generation;
    m_writing = false;
    ++m_readers;
    // Other readers may join unless a writer waits; a waiting writer waits
    // for this reader too.
    m_changed.notify_all();
}
