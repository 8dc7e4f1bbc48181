#include "EventQueue.h"

namespace quorvex {
namespace base {

EventQueue::EventQueue(int capacity)
    : m_slotCount(capacity > 0 ? static_cast<uint32_t>(capacity) + 1 : 1), m_slots(m_slotCount) {}

bool EventQueue::postEvent(int32_t type, int64_t parameter1, int64_t parameter2, const std::string& text) {
    ScopedMutex lock(m_mutex);
    const uint32_t following = next(m_write);
    if (following == m_read) return false;
    Event& slot = m_slots[m_write];
    slot.type = type;
    slot.parameter1 = parameter1;
    slot.parameter2 = parameter2;
    slot.text = text;
    m_write = following;
    return true;
}

bool EventQueue::getEvent(int32_t& type, int64_t& parameter1, int64_t& parameter2, std::string& text) {
    ScopedMutex lock(m_mutex);
    if (m_read == m_write) return false;
    const Event& slot = m_slots[m_read];
    type = slot.type;
    parameter1 = slot.parameter1;
    parameter2 = slot.parameter2;
    text = slot.text;
    m_read = next(m_read);
    return true;
}

}  // namespace base
}  // namespace quorvex
