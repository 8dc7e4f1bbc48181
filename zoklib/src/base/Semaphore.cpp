#include "Semaphore.h"

namespace quorvex {
namespace base {

Semaphore::Semaphore(int initial) : m_count(initial) {}

void Semaphore::post() {
    ScopedMutex lock(m_mutex);
    ++m_count;
    m_condition.signal();
}

void Semaphore::wait() {
    ScopedMutex lock(m_mutex);
    while (m_count <= 0) m_condition.wait(&m_mutex, Time(0));
    --m_count;
}

bool Semaphore::tryWait() {
    ScopedMutex lock(m_mutex);
    if (m_count <= 0) return false;
    --m_count;
    return true;
}

bool Semaphore::timedWait(uint32_t timeoutMs) {
    if (timeoutMs == 0) {
        wait();
        return true;
    }
    ScopedMutex lock(m_mutex);
    const Deadline deadline{Time(timeoutMs)};
    while (m_count <= 0) {
        if (!m_condition.waitUntil(&m_mutex, deadline).ok()) return false;
    }
    --m_count;
    return true;
}

void Semaphore::reset() {
    ScopedMutex lock(m_mutex);
    m_count = 0;
}

}  // namespace base
}  // namespace quorvex
