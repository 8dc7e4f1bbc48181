#ifndef QUORVEX_BASE_EVENTQUEUE_H
#define QUORVEX_BASE_EVENTQUEUE_H

#include <cstdint>
#include <string>
#include <vector>

#include "Mutex.h"
#include "Noncopyable.h"

namespace quorvex {
namespace base {

// A bounded ring of events that one side fills and another drains without
// ever waiting: a full queue refuses an event, an empty one yields none.
class EventQueue : private Noncopyable {
public:
    // Holds at most capacity events (a negative capacity holds none).
    explicit EventQueue(int capacity);
    virtual ~EventQueue() = default;

    // False when the queue is full; the event is dropped.
    bool postEvent(int32_t type, int64_t parameter1, int64_t parameter2, const std::string& text);
    // The oldest event; false when there is none, leaving the outs untouched.
    bool getEvent(int32_t& type, int64_t& parameter1, int64_t& parameter2, std::string& text);

private:
    struct Event {
        int32_t type = 0;
        int64_t parameter1 = 0;
        int64_t parameter2 = 0;
        std::string text;
    };

    uint32_t next(uint32_t index) const { return index + 1 >= m_slotCount ? 0 : index + 1; }

    uint32_t m_write = 0;
    uint32_t m_read = 0;
    // One slot always stays free, to tell a full ring from an empty one.
    const uint32_t m_slotCount;
    std::vector<Event> m_slots;
    Mutex m_mutex{MutexRank_PlaybackDeviceEventMutex, "PlaybackDeviceEventMutex"};
};

}  // namespace base
}  // namespace quorvex

#endif
