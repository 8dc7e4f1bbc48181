#include "TrelkServer.h"

#include <vector>

#include "ListenerEvent.h"
#include "TrelkInternal.h"
#include "TrelkLog.h"

namespace quorvex {
namespace trelk {

TrelkServer::TrelkServer() {
    m_receiveBuffer.reserve(3000);
}

TrelkServer::~TrelkServer() = default;

void TrelkServer::onMessageBegin(bool binary) {
    base::ScopedMutex lock(m_mutex);
    m_receiveBuffer.clear();
    m_overLimit = false;
    m_droppingNonText = binary;
    if (binary) {
        trelkLog(40, "Dropping non text message");
        if (connection) connection->close(false);
    }
}

void TrelkServer::onMessageData(const char* data, uint64_t length) {
    base::ScopedMutex lock(m_mutex);
    if (m_droppingNonText || m_overLimit) return;
    if (uint64_t(m_receiveBuffer.size()) + length > m_maxMessageSize) {
        m_overLimit = true;
        return;
    }
    if (length) m_receiveBuffer.append(data, static_cast<size_t>(length));
}

void TrelkServer::onMessageComplete() {
    base::ScopedMutex lock(m_mutex);
    if (m_droppingNonText) {
        m_droppingNonText = false;
        return;
    }
    if (m_overLimit) {
        trelkLog(50, "message was dropped, exceeded limit of %u", static_cast<unsigned>(m_maxMessageSize));
        m_overLimit = false;
        m_receiveBuffer.clear();
        return;
    }
    base::Variant::StringMap map;
    map["host"] = connection ? connection->host() : std::string();
    map["client"] = connection ? connection->client() : std::string();
    map["subprotocol"] = connection ? connection->subprotocol() : std::string();
    const base::Variant headers(std::move(map));
    std::string message;
    message.swap(m_receiveBuffer);
    m_receiveBuffer.reserve(3000);
    const std::function<bool()> gate = m_gate;
    lock.unlock();
    if (gate && !gate()) return;
    WebSocketMessageEvent<ITrelk::Listener> event(headers, message);
    if (TrelkInternal* core = TrelkInternal::existing()) core->notifyListeners(event);
}

void TrelkServer::onMessageAbort() {
    base::ScopedMutex lock(m_mutex);
    m_receiveBuffer.clear();
    m_overLimit = false;
    m_droppingNonText = false;
}

void TrelkServer::onClose() {
    {
        base::ScopedMutex lock(m_mutex);
        m_receiveBuffer.clear();
        // What has not gone out whole is not reported as sent.
        m_outgoing.clear();
        m_outgoingBytes = 0;
        m_handed.clear();
    }
    IWebSocketServer::onClose();
}

bool TrelkServer::hasPendingOutput() {
    base::ScopedMutex lock(m_mutex);
    return !m_outgoing.empty() || !m_handed.empty();
}

void TrelkServer::sendPendingOutput() {
    std::shared_ptr<WebSocket::IConnection> target;
    {
        base::ScopedMutex lock(m_mutex);
        target = connection;
    }
    if (!target) return;
    // Messages go to the connection while it has room, without the lock:
    // a sender never waits for the socket. The connection holds what the
    // socket does not take yet.
    for (;;) {
        Entry entry;
        {
            base::ScopedMutex lock(m_mutex);
            if (m_outgoing.empty() || target->isClosed() || target->outputFull()) break;
            entry = std::move(m_outgoing.front());
            m_outgoing.pop_front();
            m_outgoingBytes -= entry.text.size();
        }
        // A failed write ends the connection, and onClose empties the queue.
        if (target->sendText(std::move(entry.text)) != 0) break;
        base::ScopedMutex lock(m_mutex);
        m_handed.push_back(Handed{target->outputMade(), entry.xid});
    }
    reportWritten(target);
}

void TrelkServer::reportWritten(const std::shared_ptr<WebSocket::IConnection>& target) {
    std::vector<uint64_t> written;
    {
        base::ScopedMutex lock(m_mutex);
        const uint64_t taken = target->outputWritten();
        while (!m_handed.empty() && m_handed.front().end <= taken) {
            written.push_back(m_handed.front().xid);
            m_handed.pop_front();
        }
    }
    if (written.empty()) return;
    // A listener told of a write may queue the next message.
    const std::string client = target->client();
    for (const uint64_t xid : written) {
        WebSocketSentEvent<ITrelk::Listener> event(client, static_cast<int64_t>(xid));
        if (TrelkInternal* core = TrelkInternal::existing()) core->notifyListeners(event);
    }
}

bool TrelkServer::queueMessage(uint64_t xid, std::string text) {
    std::function<void()> wake;
    {
        base::ScopedMutex lock(m_mutex);
        if (!connection || connection->isClosed()) return false;
        if (m_outgoing.size() + m_handed.size() >= kMaxQueuedMessages ||
            m_outgoingBytes + text.size() > kMaxQueuedBytes) {
            trelkLog(50, "Outgoing queue of client %s is full, message %llu refused",
                     connection->client().c_str(), static_cast<unsigned long long>(xid));
            return false;
        }
        // A pass takes messages until the connection's output is full and
        // looks again when the socket has room, so only a message into an
        // empty queue needs to wake it.
        if (m_outgoing.empty()) wake = m_wake;
        m_outgoingBytes += text.size();
        m_outgoing.push_back(Entry{xid, std::move(text)});
    }
    if (wake) wake();
    return true;
}

void TrelkServer::setMaxMessageSize(uint64_t bytes) {
    base::ScopedMutex lock(m_mutex);
    m_maxMessageSize = bytes;
}

void TrelkServer::setMessageGate(std::function<bool()> gate) {
    base::ScopedMutex lock(m_mutex);
    m_gate = std::move(gate);
}

void TrelkServer::setWakeup(std::function<void()> wake) {
    base::ScopedMutex lock(m_mutex);
    m_wake = std::move(wake);
}

}  // namespace trelk
}  // namespace quorvex
