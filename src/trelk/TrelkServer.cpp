#include "TrelkServer.h"

#include <algorithm>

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
    lock.unlock();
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
        m_outgoing.clear();
        m_outgoingBytes = 0;
    }
    IWebSocketServer::onClose();
}

bool TrelkServer::hasPendingOutput() {
    base::ScopedMutex lock(m_mutex);
    return !m_outgoing.empty();
}

void TrelkServer::sendPendingOutput() {
    // The queue is taken whole and written without the lock: a sender never
    // waits for the socket, which a peer that stops reading holds for up to
    // the stall time, and a listener told of a write may queue the next.
    std::deque<Entry> batch;
    std::shared_ptr<WebSocket::IConnection> target;
    {
        base::ScopedMutex lock(m_mutex);
        if (!connection || m_outgoing.empty()) return;
        batch.swap(m_outgoing);
        m_writing = batch.size();
        target = connection;
    }
    size_t batchBytes = 0;
    for (const Entry& entry : batch) batchBytes += entry.text.size();
    const std::string client = target->client();
    for (Entry& entry : batch) {
        // A failed write ends the connection (and empties the queue through
        // onClose): what did not go out is not reported as sent.
        if (target->sendText(entry.text.data(), entry.text.size()) != 0) break;
        std::string().swap(entry.text);
        WebSocketSentEvent<ITrelk::Listener> event(client, static_cast<int64_t>(entry.xid));
        if (TrelkInternal* core = TrelkInternal::existing()) core->notifyListeners(event);
    }
    base::ScopedMutex lock(m_mutex);
    m_writing = 0;
    // A close meanwhile has set the count to zero.
    m_outgoingBytes -= std::min(m_outgoingBytes, batchBytes);
}

bool TrelkServer::queueMessage(uint64_t xid, std::string text) {
    std::function<void()> wake;
    {
        base::ScopedMutex lock(m_mutex);
        if (!connection || connection->isClosed()) return false;
        if (m_outgoing.size() + m_writing >= kMaxQueuedMessages ||
            m_outgoingBytes + text.size() > kMaxQueuedBytes) {
            trelkLog(50, "Outgoing queue of client %s is full, message %llu refused",
                     connection->client().c_str(), static_cast<unsigned long long>(xid));
            return false;
        }
        // Each pass of the serving thread takes the whole queue, so only a
        // message into an empty one needs to wake it: behind any other, a
        // wake-up is already on its way.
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

void TrelkServer::setWakeup(std::function<void()> wake) {
    base::ScopedMutex lock(m_mutex);
    m_wake = std::move(wake);
}

}  // namespace trelk
}  // namespace quorvex
