#include "WebSocketServer.h"

namespace quorvex {

void IWebSocketServer::onClose() {
    base::ScopedMutex lock(m_mutex);
    m_closed = true;
    m_closedCondition.broadcast();
}

bool IWebSocketServer::waitForClose(const base::Time& timeout) {
    base::ScopedMutex lock(m_mutex);
    const bool limited = timeout.ms() != 0;
    const base::Deadline deadline(timeout);
    while (!m_closed) {
        if (!limited)
            m_closedCondition.wait(&m_mutex, base::Time());
        else if (!m_closedCondition.waitUntil(&m_mutex, deadline).ok())
            return m_closed;
    }
    return true;
}

void IWebSocketServer::closeConnection(bool closeSocket) {
    std::shared_ptr<WebSocket::IConnection> connection;
    {
        base::ScopedMutex lock(m_mutex);
        connection = this->connection;
    }
    if (connection) connection->close(closeSocket);
}

}  // namespace quorvex
