#ifndef QUORVEX_TRELK_TRELKSERVER_H
#define QUORVEX_TRELK_TRELKSERVER_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "WebSocketServer.h"

namespace quorvex {
namespace trelk {

// The handler of one second-screen client's WebSocket: collects its text
// messages up to a size limit and raises them as WebSocketMessage events,
// and writes the messages queued for it, each reported as WebSocketSent
// once written.
class TrelkServer : public IWebSocketServer {
public:
    // Bounds on what may wait for a client that stops reading.
    static constexpr size_t kMaxQueuedMessages = 256;
    static constexpr size_t kMaxQueuedBytes = 4 << 20;

    TrelkServer();
    ~TrelkServer() override;

    void onMessageBegin(bool binary) override;
    void onMessageData(const char* data, uint64_t length) override;
    void onMessageComplete() override;
    void onMessageAbort() override;
    void onClose() override;
    bool hasPendingOutput() override;
    void sendPendingOutput() override;

    // Any thread. False when the connection has closed or the queue is full.
    // The text is moved into the queue.
    bool queueMessage(uint64_t xid, std::string text);
    void setMaxMessageSize(uint64_t bytes);
    // How a queued message reaches the serving thread at once.
    void setWakeup(std::function<void()> wake);

private:
    struct Entry {
        uint64_t xid;
        std::string text;
    };

    uint64_t m_maxMessageSize = 3000;
    std::string m_receiveBuffer;
    bool m_overLimit = false;
    bool m_droppingNonText = false;
    std::deque<Entry> m_outgoing;
    // The messages being written by a pass, which writes without the lock:
    // the bounds count them with the queue.
    size_t m_writing = 0;
    // Of the queue and of the messages being written.
    size_t m_outgoingBytes = 0;
    std::function<void()> m_wake;
};

}  // namespace trelk
}  // namespace quorvex

#endif
