#include "EventConnection.h"

#include <iterator>

#include "Log.h"
#include "SecretMembers.h"

namespace quorvex {
namespace zeq {

EventConnection::EventConnection(const std::string& name) {
    base::ScopedMutex lock(m_mutex);
    m_name = name;
}

EventConnection::~EventConnection() = default;

std::string EventConnection::name() const {
    base::ScopedMutex lock(m_mutex);
    return m_name;
}

bool EventConnection::isOpen() const {
    base::ScopedMutex lock(m_mutex);
    return m_open;
}

bool EventConnection::isSynced() const {
    base::ScopedMutex lock(m_mutex);
    return m_synced;
}

bool EventConnection::admits(const std::string& objectPath) const {
    if (objectPath.empty()) return true;
    if (m_exclude.count(objectPath)) return false;
    return m_include.empty() || m_include.count(objectPath) != 0;
}

bool EventConnection::send(const Response& response) {
    const bool taken = offer(std::make_shared<const Response>(response));
    return writeQueued() && taken;
}

bool EventConnection::offer(std::shared_ptr<const Response> response) {
    base::ScopedMutex lock(m_mutex);
    if (!m_open) return false;
    switch (response->type) {
        case MessageType::Method:
        case MessageType::SetProperty:
        case MessageType::Event:
        case MessageType::PropertiesUpdate: {
            std::deque<std::shared_ptr<const Response>>& waiting = m_synced ? m_queue : m_pending;
            if (waiting.size() < (m_synced ? maxBacklog : maxPending)) {
                waiting.push_back(std::move(response));
                if (m_synced) ++m_queued;
                return true;
            }
            // What waits is never written: the host did not take it.
            m_open = false;
            m_overflowed = true;
            m_pending.clear();
            m_queue.clear();
            return false;
        }
        case MessageType::ObjectSync:
        case MessageType::ObjectSyncStart:
            // A synchronised connection already has the tree.
            if (!m_synced) {
                m_queue.push_back(std::move(response));
                ++m_queued;
            }
            return true;
        case MessageType::ObjectSyncComplete:
            if (m_synced) return true;
            // The marker, then what came meanwhile in arrival order.
            m_queue.push_back(std::move(response));
            m_queue.insert(m_queue.end(), std::make_move_iterator(m_pending.begin()),
                           std::make_move_iterator(m_pending.end()));
            m_queued += 1 + m_pending.size();
            m_pending.clear();
            m_synced = true;
            return true;
        default:
            return false;
    }
}

bool EventConnection::writeQueued() {
    {
        base::ScopedMutex lock(m_mutex);
        if (m_overflowed && !m_overflowLogged) {
            m_overflowLogged = true;
            const std::string name = m_name;
            lock.unlock();
            base::Log::warn(TRACE_EVENTCONNECTION,
                            "Too many pending responses in EventConnection (%s). Aborting...", name.c_str());
            return false;
        }
        if (!m_open) return false;
        if (m_writing) {
            if (m_writer != std::this_thread::get_id()) awaitRoom();
            return m_open;
        }
        startWriting();
    }
    return writeAsWriter(nullptr, 0);
}

bool EventConnection::writeAsWriter(const base::Deadline* until, uint64_t upTo) {
    for (bool wrote = false;; wrote = true) {
        std::shared_ptr<const Response> next;
        {
            base::ScopedMutex lock(m_mutex);
            if (wrote) {
                ++m_writes;
                if (m_waiting) m_written.broadcast();
            }
            // Past the deadline what senders took after upTo is left to
            // the next of them, who then finds no thread writing.
            if (!m_open || m_queue.empty() || (until && m_writes >= upTo && until->passed())) {
                stopWriting();
                return m_open;
            }
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The first failure drops the rest.
        if (!writeResponse(*next)) {
            base::ScopedMutex lock(m_mutex);
            stopWriting();
            return false;
        }
    }
}

// With the mutex held, by a sender that found another thread writing.
void EventConnection::awaitRoom() {
    while (m_open && m_writing && m_queue.size() >= kRoomAt) {
        // A host that took nothing within the wait holds no sender until it
        // takes one: its queue fills to the bound and the connection closes.
        if (m_stalled && m_writes == m_writesWhenStalled) return;
        m_stalled = false;
        const uint64_t before = m_writes;
        ++m_waiting;
        m_written.waitUntil(&m_mutex, base::Deadline(base::Time(kProgressWaitMs)));
        --m_waiting;
        if (m_writes == before) {
            m_stalled = true;
            m_writesWhenStalled = before;
            return;
        }
    }
}

// With the mutex held.
void EventConnection::startWriting() {
    m_writing = true;
    m_writer = std::this_thread::get_id();
}

// With the mutex held.
void EventConnection::stopWriting() {
    m_writing = false;
    m_writer = std::thread::id();
    m_written.broadcast();
}

// With the mutex held.
bool EventConnection::awaitWrites(uint64_t taken, const base::Deadline& deadline, bool whileWriting) {
    ++m_waiting;
    bool inTime = true;
    while (inTime && m_open && m_writes < taken && (m_writing || !whileWriting))
        inTime = m_written.waitUntil(&m_mutex, deadline).ok();
    --m_waiting;
    return !m_open || m_writes >= taken;
}

bool EventConnection::waitUntilWritten(const base::Deadline& deadline) {
    base::ScopedMutex lock(m_mutex);
    if (m_writing && m_writer == std::this_thread::get_id()) return true;
    // What was taken before now; senders may go on taking more meanwhile.
    return awaitWrites(m_queued, deadline, false);
}

bool EventConnection::writeTaken(const base::Deadline& deadline) {
    base::ScopedMutex lock(m_mutex);
    if (m_writing && m_writer == std::this_thread::get_id()) return true;
    const uint64_t taken = m_queued;
    const bool written = awaitWrites(taken, deadline, true);
    if (!m_open) return false;
    if (written) return true;
    if (m_writing) return false;
    // Taken by a sender that writes other hosts first, or has yet to call
    // writeQueued: written here, by this thread, which senders faster than
    // it keep no longer than the deadline.
    startWriting();
    lock.unlock();
    return writeAsWriter(&deadline, taken);
}

bool EventConnection::writeResponse(const Response& response) {
    if (write(response)) return true;
    std::string name;
    {
        base::ScopedMutex lock(m_mutex);
        m_open = false;
        m_queue.clear();
        name = m_name;
    }
    base::Log::warn(TRACE_EVENTCONNECTION, "Failed to write %s to EventSourceEventConnection (%s)",
                    SecretMembers::maskedText(response.data).c_str(), name.c_str());
    return false;
}

}  // namespace zeq
}  // namespace quorvex
