#include "EventConnection.h"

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
    base::ScopedMutex lock(m_mutex);
    if (!m_open) return false;
    switch (response.type) {
        case MessageType::Method:
        case MessageType::SetProperty:
        case MessageType::Event:
        case MessageType::PropertiesUpdate: {
            if (m_synced) {
                lock.unlock();
                return writeResponse(response);
            }
            if (m_pending.size() < maxPending) {
                m_pending.push_back(response);
                return true;
            }
            m_open = false;
            const std::string name = m_name;
            lock.unlock();
            base::Log::warn(TRACE_EVENTCONNECTION,
                            "Too many pending responses in EventConnection (%s). Aborting...", name.c_str());
            return false;
        }
        case MessageType::ObjectSync:
        case MessageType::ObjectSyncStart:
            // A synchronised connection already has the tree.
            if (m_synced) return true;
            lock.unlock();
            return writeResponse(response);
        case MessageType::ObjectSyncComplete: {
            if (m_synced) return true;
            // The marker, then what came meanwhile in arrival order; the
            // first failure drops the rest.
            std::list<Response> pending;
            pending.swap(m_pending);
            m_synced = true;
            lock.unlock();
            if (!writeResponse(response)) return false;
            for (const Response& queued : pending)
                if (!writeResponse(queued)) return false;
            return true;
        }
        default:
            return false;
    }
}

bool EventConnection::writeResponse(const Response& response) {
    if (write(response)) return true;
    std::string name;
    {
        base::ScopedMutex lock(m_mutex);
        m_open = false;
        name = m_name;
    }
    base::Log::warn(TRACE_EVENTCONNECTION, "Failed to write %s to EventSourceEventConnection (%s)",
                    SecretMembers::maskedText(response.data).c_str(), name.c_str());
    return false;
}

}  // namespace zeq
}  // namespace quorvex
