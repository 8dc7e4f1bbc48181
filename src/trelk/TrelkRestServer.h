#ifndef QUORVEX_TRELK_TRELKRESTSERVER_H
#define QUORVEX_TRELK_TRELKRESTSERVER_H

#include <cstdint>
#include <memory>
#include <string>

namespace quorvex {
namespace trelk {

// The REST and WebSocket server of multi-device control as the core drives
// it. This build has no embedded server yet: the object keeps its settings,
// reports itself running once started and serves nothing.
class TrelkRestServer {
public:
    TrelkRestServer();
    ~TrelkRestServer();
    TrelkRestServer(const TrelkRestServer&) = delete;
    TrelkRestServer& operator=(const TrelkRestServer&) = delete;

    static TrelkRestServer* instance();
    bool isRunning() const { return m_running; }
    void setMaxPostSize(uint32_t bytes);
    uint32_t maxPostSize() const { return m_maxPostSize; }
    bool start(int port);
    void stop();

private:
    bool m_running = false;
    uint32_t m_maxPostSize = 3300;
};

class TrelkServer {
public:
    // The open WebSocket connection of a peer host; none in this build.
    static std::shared_ptr<TrelkServer> findConnection(const std::string& host);
    // 1 when queued, 0 when the connection is closing.
    int queueMessage(uint64_t xid, const std::string& body);
};

}  // namespace trelk
}  // namespace quorvex

#endif
