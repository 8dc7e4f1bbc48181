#ifndef QUORVEX_WEBSOCKET_WEBSOCKETSERVER_H
#define QUORVEX_WEBSOCKET_WEBSOCKETSERVER_H

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Time.h"
#include "WebSocketConnection.h"

namespace quorvex {

// A WebSocket handler that the thread which accepted it can wait on until
// its connection has closed.
class IWebSocketServer : public WebSocket::IWebSocketHandler {
public:
    void onClose() override;
    // Returns once the connection has closed, true; false when the time-out
    // (0: none) passed first.
    virtual bool waitForClose(const base::Time& timeout = base::Time());
    // Starts the closing handshake; nothing without a connection.
    void closeConnection(bool closeSocket);

protected:
    base::Mutex m_mutex{MutexRank_WebsocketServer, "WebsocketServer"};
    bool m_closed = false;
    base::ConditionVariable m_closedCondition;
};

}  // namespace quorvex

#endif
