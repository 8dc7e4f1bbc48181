#ifndef QUORVEX_TRELK_TRELKSERVER_H
#define QUORVEX_TRELK_TRELKSERVER_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "WebSocketServer.h"

namespace quorvex {
namespace trelk {

// The handler of one second-screen client's WebSocket: collects its text
// messages up to a size limit and raises them as WebSocketMessage events,
// and writes the messages queued for it, each reported as WebSocketSent
// once the socket has taken all of it. A message waits in the queue while
// the connection holds as much output as it may for a client that does not
// read.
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
    // Asked for each complete message before it is raised; a message it
    // refuses is dropped (its client sends too fast).
    void setMessageGate(std::function<bool()> gate);
    // Any thread: the core has sent this client a session message, sealed
    // with the keys of a pairing. A paired client's session is never taken
    // to make room for another.
    void markPaired() { m_paired = true; }
    bool paired() const { return m_paired.load(); }

private:
    struct Entry {
        uint64_t xid;
        std::string text;
    };
    // A message handed to the connection: written once the connection's
    // written bytes reach end.
    struct Handed {
        uint64_t end;
        uint64_t xid;
    };

    // On the serving thread: reports the handed messages the socket has
    // taken whole.
    void reportWritten(const std::shared_ptr<WebSocket::IConnection>& target);

    uint64_t m_maxMessageSize = 3000;
    std::string m_receiveBuffer;
    bool m_overLimit = false;
    bool m_droppingNonText = false;
    std::deque<Entry> m_outgoing;
    // Of the queue.
    size_t m_outgoingBytes = 0;
    // Counted with the queue against its bound of messages.
    std::deque<Handed> m_handed;
    std::function<void()> m_wake;
    std::function<bool()> m_gate;
    std::atomic<bool> m_paired{false};
};

}  // namespace trelk
}  // namespace quorvex

#endif
