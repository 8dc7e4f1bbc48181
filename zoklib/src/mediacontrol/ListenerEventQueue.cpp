#include "ListenerEventQueue.h"

namespace quorvex {
namespace mediacontrol {

bool ListenerEventQueue::tryPush(const std::shared_ptr<asp::ListenerEvent>& event) {
    base::ScopedMutex lock(m_mutex);
    const uint32_t write = m_write.load(std::memory_order_relaxed);
    const uint32_t next = (write + 1) % SLOTS;
    if (next == m_read.load(std::memory_order_acquire)) return false;
    m_slots[write] = event;
    m_write.store(next, std::memory_order_release);
    return true;
}

std::shared_ptr<asp::ListenerEvent> ListenerEventQueue::pop() {
    const uint32_t read = m_read.load(std::memory_order_relaxed);
    if (read == m_write.load(std::memory_order_acquire)) return nullptr;
    std::shared_ptr<asp::ListenerEvent> event;
    event.swap(m_slots[read]);
    m_read.store((read + 1) % SLOTS, std::memory_order_release);
    return event;
}

bool ListenerEventQueue::empty() const {
    return m_read.load(std::memory_order_acquire) == m_write.load(std::memory_order_acquire);
}

uint32_t ListenerEventQueue::size() const {
    const uint32_t read = m_read.load(std::memory_order_acquire);
    const uint32_t write = m_write.load(std::memory_order_acquire);
    return (write + SLOTS - read) % SLOTS;
}

}  // namespace mediacontrol
}  // namespace quorvex
