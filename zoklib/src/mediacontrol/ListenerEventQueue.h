#ifndef QUORVEX_MEDIACONTROL_LISTENEREVENTQUEUE_H
#define QUORVEX_MEDIACONTROL_LISTENEREVENTQUEUE_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "Mutex.h"
#include "PlayerListenerEvent.h"

namespace quorvex {
namespace mediacontrol {

// The player's event queue: a fixed ring of 64 slots, so at most 63 events
// wait. Any number of writers serialise on the queue's mutex; the one
// reader (the event thread) takes no lock. A slot is filled before the
// write index moves past it and cleared before the read index does.
class ListenerEventQueue {
public:
    static constexpr uint32_t SLOTS = 64;

    // One attempt: false, and nothing stored, when the ring is full.
    bool tryPush(const std::shared_ptr<asp::ListenerEvent>& event);
    // Reader only: the oldest event, or none when the ring is empty.
    std::shared_ptr<asp::ListenerEvent> pop();
    bool empty() const;
    // Events waiting now.
    uint32_t size() const;

private:
    base::Mutex m_mutex{MutexRank_SRMWQueue, "SRMWQueue"};
    std::shared_ptr<asp::ListenerEvent> m_slots[SLOTS];
    std::atomic<uint32_t> m_write{0};
    std::atomic<uint32_t> m_read{0};
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
