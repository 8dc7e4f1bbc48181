#include "WebSocketServer.h"

namespace quorvex {

void IWebSocketServer::onClose() {
    base::ScopedMutex lock(m_mutex);
    m_closed = true;
    m_closedCondition.broadcast();
}

bool IWebSocketServer::waitForClose(const base::Time& timeout) {
    base::ScopedMutex lock(m_mutex);
    base::Time remaining = timeout;
    const bool limited = timeout.ms() != 0;
    while (!m_closed) {
        if (limited && remaining.ms() == 0) return false;
        if (limited)
            m_closedCondition.waitRemaining(&m_mutex, remaining);
        else
            m_closedCondition.wait(&m_mutex, base::Time());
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
